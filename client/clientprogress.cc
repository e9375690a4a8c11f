/*
 * Draws the console progress line: SetDescription prints the description and resets the counters,
 * and ShowPosition backspaces over the previous update and writes a percentage or raw position
 * plus a spinner character, rewriting the whole line every RedrawEvery updates. Finish backs up
 * one character and ends the line. An atomic flag shared by all instances records whether one is
 * unfinished.
 */
#include "client/clientprogress.h"

#include <atomic>
#include <cstdio>

namespace q9 {

namespace {

std::atomic<bool> progressTextActive{false};

const char kSpinner[] = {'|', '/', '-', '\\'};

void WriteOut(const char* bytes, int length) {
  std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
}

void WriteOut(const StrPtr& text) { WriteOut(text.Text(), text.Length()); }

}  // namespace

ClientProgressText::ClientProgressText(int type) : type(type) {
  progressTextActive.store(true);
}

ClientProgressText::~ClientProgressText() {
  if (!done) progressTextActive.store(false);
}

bool ClientProgressText::AnyActive() { return progressTextActive.load(); }

void ClientProgressText::SetDescription(const StrPtr& text, int units) {
  description.Set(text);
  this->units = units;
  WriteOut(description);
  WriteOut(" ", 1);
  tick = 0;
  backspaces = 0;
  total = 0;
}

void ClientProgressText::ShowPosition(int position) {
  if (done) return;
  if (tick == RedrawEvery) {
    WriteOut("\r", 1);
    WriteOut(description);
    WriteOut(" ", 1);
    backspaces = 0;
    tick = 0;
  }
  StrBuf text;
  // Position 50 of total 200 gives 50 * 100 / 200 = 25, drawn as "25% " and a spinner character.
  if (total != 0) {
    // 64 bits: a huge position over a small total must not overflow.
    double percent = static_cast<double>(position) * 100 / total;
    text << static_cast<int64_t>(percent) << "%";
  } else if (units != 0) {
    text << position;
  }
  text.Extend(' ');
  text.Extend(kSpinner[tick % 4]);
  ++tick;

  // Erases exactly what the previous update wrote; "25% |" is five characters, so five backspaces.
  for (int i = 0; i < backspaces; ++i) WriteOut("\b", 1);
  WriteOut(text);
  backspaces = text.Length();
  std::fflush(stdout);
}

void ClientProgressText::Finish(int state) {
  if (backspaces != 0) WriteOut("\b", 1);
  const char* last = state == ProgressFailed ? "failed!\n" : "finishing\n";
  WriteOut(StrPtr(last));
  std::fflush(stdout);
  done = true;
  progressTextActive.store(false);
}

}  // namespace q9
