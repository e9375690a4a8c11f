/*
 * Helpers the client services share: deciding which read failures to report, converting text
 * through the client's variable translator, expanding a command with values and running it,
 * reading a file's status, length and time as seen when it was admitted, counting directory
 * entries, and MD5 hex digests. None keeps state; each works through the Client or FileSys it is
 * given.
 */
#include "client/clientservicesupport.h"

#include <vector>

#include "charset/charsetcvt.h"
#include "client/clientwalk.h"
#include "files/filesys.h"
#include "support/commandrunner.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strtools.h"

namespace q9 {

// True tells the caller to stop; a fatal error is left unreported here, and any other is reported.
bool HandleReadFailure(Client* client, Error* e) {
  if (!e->Failed()) return false;
  if (!e->IsFatal()) client->ReportServiceError(e);
  return true;
}

// Only a NotRegularFile failure is reported; other read failures stay silent.
void ReportRefusedRead(Client* client, Error* readFailure) {
  if (readFailure->HasId(MsgSupp::NotRegularFile))
    client->ReportServiceError(readFailure);
}

// Null without a translator; otherwise a new view on the same inner dictionary and outer
// converter, owned by the caller.
std::unique_ptr<TransDictQues> LenientView(Client* client) {
  TransDict* view = client->VarsTranslator();
  if (!view) return nullptr;
  return std::unique_ptr<TransDictQues>(
      new TransDictQues(view->Inner(), view->ToOuter()));
}

void ConvertForServer(Client* client, StrBuf& text) {
  TransDict* view = client->VarsTranslator();
  if (!view) return;
  CharSetCvt* toServer = view->ToInner();
  // The error is cleared first, and the text is left unchanged when the conversion returns null.
  toServer->ClearError();
  int length = 0;
  const char* converted =
      toServer->ConvertToOwnBuffer(text.Text(), text.Length(), &length);
  if (converted) text.Set(converted, length);
}

void ExpandCommandWords(const StrPtr& command, StrDict& vars,
                        CommandArgv& out) {
  constexpr int kMaxWords = 256;
  StrBuf words;
  std::vector<char*> argv(kMaxWords);
  // At most 256 words are expanded and appended.
  int count = StrTools::ExpandVarsInWords(words, command, argv.data(),
                                          kMaxWords, vars, nullptr);
  for (int i = 0; i < count; ++i) out.AppendWord(argv[i]);
}

int RunWithValues(const StrPtr& command, StrDict& vars, const StrPtr& input,
                  StrBuf& output, Error* e) {
  CommandArgv cmd;
  ExpandCommandWords(command, vars, cmd);
  CommandPipe pipe;
  return pipe.RunAndExchange(cmd, input, output, e);
}

// The status recorded at admission is used only when one was recorded (not negative) and the file
// has no header part; otherwise the status is read afresh.
int AdmittedStatus(FileSys* file) {
  int seen = file->StatusWhenAdmitted();
  return seen >= 0 && !file->HeaderPart() ? seen : file->GetStatus();
}

// Like SeenModTime, uses what the admission check last saw, falling back to a fresh query when
// nothing was recorded.
int64_t SeenLength(FileSys* file) {
  int64_t length;
  int modTime;
  return file->LastSeenLengthAndTime(&length, &modTime) ? length
                                                        : file->GetLength();
}

int SeenModTime(FileSys* file) {
  int64_t length;
  int modTime;
  return file->LastSeenLengthAndTime(&length, &modTime) ? modTime
                                                        : file->GetModTime();
}

int CountDirEntries(Client* client, const StrPtr& path, Error* e) {
  return ClientWalk(client).CountEntries(path, e);
}

void Md5Hex(const StrPtr& text, StrBuf& out) {
  Md5Hasher md5;
  md5.Update(text);
  md5.FinalHex(out);
}

// Gives the same digest as Md5Hex of a followed by b.
void Md5HexOfPair(const StrPtr& a, const StrPtr& b, StrBuf& out) {
  Md5Hasher md5;
  md5.Update(a);
  md5.Update(b);
  md5.FinalHex(out);
}

}  // namespace q9
