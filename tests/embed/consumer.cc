// A program that takes the library in as an outside project would: a spec
// form parsed, a regular expression matched, two files compared and a
// ClientApi set up without connecting. Built against the source tree
// (add_subdirectory), against an installed package (find_package) and by
// the plain link line, each by run.sh under -Wshadow -Werror; prints
// "consumer: ok" and exits 0 when every step gives what it should.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/clientapi.h"
#include "files/filesys.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "text/diffoptions.h"
#include "text/diffwriter.h"
#include "text/regex.h"
#include "text/spec.h"
#include "text/specdata.h"

using namespace q9;

namespace {

int failures = 0;

void Expect(bool ok, const char* step, const std::string& got) {
  if (ok) return;
  std::fprintf(stderr, "consumer: %s gave:\n%s\n", step, got.c_str());
  ++failures;
}

std::string Messages(const Error& e) {
  StrBuf text;
  e.Format(&text, EF_NEWLINE);
  return text.Text();
}

void ParseSpecForm() {
  Error e;
  Spec spec("Client;code:301;rq;ro;len:32;;Root;code:302;type:line;rq;;", "",
            &e);
  StrBufDict values;
  SpecDataTable data(&values);
  spec.Parse("Client:\tws1\n\nRoot:\t/home/ws1\n", &data, &e, 1);
  StrPtr* root = values.Lookup(StrPtr("Root"));
  Expect(!e.Failed() && root && *root == StrPtr("/home/ws1"), "spec form",
         Messages(e));
}

void MatchRegex() {
  Error e;
  PatternMatcher matcher(0);
  matcher.Compile("b[a-z]+t", &e);
  int matched = matcher.Match("a trawlbot run", &e);
  Expect(!e.Failed() && matched && matcher.MatchBegin() == 7 &&
             matcher.MatchEnd() == 10,
         "regex", Messages(e));
}

std::unique_ptr<FileSys> WrittenFile(const char* path, const char* text) {
  std::ofstream(path) << text;
  std::unique_ptr<FileSys> file(FileSys::Make(KindBinary));
  file->SetPath(StrPtr(path));
  return file;
}

void DiffTwoFiles() {
  std::unique_ptr<FileSys> a = WrittenFile("old.txt", "one\ntwo\nthree\n");
  std::unique_ptr<FileSys> b = WrittenFile("new.txt", "one\n2\nthree\n");
  Error e;
  DiffOptions options("");
  DiffWriter writer;
  writer.SetInputs(a.get(), b.get(), &options, &e);
  writer.OpenOutput("diff.txt", &e);
  if (!e.Failed()) writer.Write(&options);
  writer.FinishOutput(&e);
  std::ostringstream out;
  out << std::ifstream("diff.txt").rdbuf();
  Expect(!e.Failed() && out.str() == "2c2\n< two\n---\n> 2\n", "diff",
         Messages(e) + out.str());
}

void SetUpClientApi() {
  ClientApi api;
  api.SetServerPort("ssl:depot.example:1666");
  api.SetUserName("embedder");
  api.SetProgramName("consumer");
  std::string port = api.ServerPort().Text();
  std::string user = api.UserName().Text();
  Expect(port == "ssl:depot.example:1666" && user == "embedder",
         "ClientApi settings", port + " " + user);
}

}  // namespace

int main() {
  ParseSpecForm();
  MatchRegex();
  DiffTwoFiles();
  SetUpClientApi();
  if (failures) return 1;
  std::printf("consumer: ok\n");
  return 0;
}
