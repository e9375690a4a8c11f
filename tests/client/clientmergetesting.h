// Pieces shared by the merge tests: a user that answers prompts from a
// list (and fails the prompt once the list is used up, as a closed
// terminal does) and records help, diffs and merges; plus file helpers.
#ifndef TESTS_CLIENT_CLIENTMERGETESTING_H
#define TESTS_CLIENT_CLIENTMERGETESTING_H

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "client/clientmerge.h"
#include "support/msgclient.h"
#include "tests/client/clienttesting.h"

using namespace q9;

class MergeUser : public RecordingUser {
 public:
  std::vector<std::string> helpLines;
  std::vector<FileKind> kinds;  // of the files asked for, in order
  int interactive = 1;          // ResolveMerge runs the merge's own dialogue

  void Prompt(const StrPtr& message, StrBuf* reply, int noEcho, int noOutput,
              Error* e) override {
    if (replies.empty()) {
      prompts.push_back(std::string(message.Text(), message.Length()));
      e->Set(MsgClient::TerminalEof);
      return;
    }
    RecordingUser::Prompt(message, reply, noEcho, noOutput, e);
  }
  void ShowHelp(const char* const* lines) override {
    for (; *lines; ++lines) helpLines.push_back(*lines);
  }
  void DiffFiles(FileSys* a, FileSys* b, int, const char* flags,
                 Error*) override {
    events.push_back("diff:" + Name(a) + "," + Name(b) + "," +
                     (flags ? flags : "<null>"));
  }
  void MergeFiles(FileSys*, FileSys*, FileSys*, FileSys* result,
                  Error*) override {
    events.push_back("merge");
    if (editTo.empty()) return;
    std::ofstream out(result->GetPath().Text(), std::ios::binary);
    out << editTo;
  }
  FileSys* NewFile(FileKind kind) override {
    kinds.push_back(kind);
    return ClientUser::NewFile(kind);
  }
  MergeOutcome ResolveMerge(ClientMerge* merge, Error* e) override {
    return interactive ? merge->ResolveInteractively(e) : MergeNothing;
  }

  std::string Name(FileSys* f) { return f ? f->GetPath().Text() : "<none>"; }
};

// The informational texts the user was told, in order (without the level).
inline std::vector<std::string> InfoTexts(const RecordingUser& user) {
  std::vector<std::string> texts;
  for (const std::string& event : user.events)
    if (event.compare(0, 4, "info") == 0 && event.size() > 5)
      texts.push_back(event.substr(6));
  return texts;
}

inline bool OwnerWritable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

#endif  // TESTS_CLIENT_CLIENTMERGETESTING_H
