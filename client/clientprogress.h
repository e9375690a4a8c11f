// Progress indicators.
//
// ClientProgress is the indicator a ClientUser makes on request;
// ClientProgressText draws one on the console line by line.
#ifndef CLIENT_CLIENTPROGRESS_H
#define CLIENT_CLIENTPROGRESS_H

#include "client/progressreport.h"
#include "support/strbuf.h"

namespace q9 {

class ClientProgress {
 public:
  virtual ~ClientProgress() = default;
  virtual void SetDescription(const StrPtr& description, int units) = 0;
  virtual void SetTotal(int total) = 0;
  virtual void ShowPosition(int position) = 0;
  virtual void Finish(int state) = 0;
};

// The console indicator: "description 25% |", rewritten in place with
// backspaces and redrawn from a carriage return every 40 updates.  Only
// one is meant to be active in a process at a time.
class ClientProgressText : public ClientProgress {
 public:
  explicit ClientProgressText(int type);
  ~ClientProgressText() override;

  ClientProgressText(const ClientProgressText&) = delete;
  ClientProgressText& operator=(const ClientProgressText&) = delete;

  void SetDescription(const StrPtr& description, int units) override;
  void SetTotal(int newTotal) override { total = newTotal; }
  void ShowPosition(int position) override;
  void Finish(int state) override;

  int Type() const { return type; }

  // True while an unfinished ClientProgressText exists.
  static bool AnyActive();

 private:
  static constexpr int RedrawEvery = 40;

  int tick = 0;   // updates since the line was redrawn
  int total = 0;  // 0: no total
  int type;
  int backspaces = 0;  // characters to erase before the next update
  StrBuf description;
  bool done = false;
  int units = 0;  // non-zero: show positions when there is no total
};

}  // namespace q9

#endif  // CLIENT_CLIENTPROGRESS_H
