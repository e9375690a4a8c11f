"""The door checker (.ci/check-door) on a tree of three service files, each
compiled by the C++ compiler: a file object made or named outside the door
is caught however the call is spelt, and a file that only uses file objects
it was given passes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "..", "..", ".ci", "check-door")

DECLARATIONS = """
namespace q9 {
struct FileIoHandler;
struct StrPtr {};
struct FileSys {
  static FileSys* Make(int kind, FileIoHandler* handler);
  static FileSys* MakeByKind(int kind) { return Make(kind, nullptr); }
  static FileSys* MakeTempFile(int kind);
  void SetPath(const StrPtr& p);
  int GetStatus();
};
}  // namespace q9
using namespace q9;
"""

SOURCES = {
    # A call split over lines, through the inline helper.
    "client/clientserviceone.cc":
        "FileSys* One() {\n  return FileSys::\n      MakeByKind(2);\n}\n",
    # A temporary made outside the door, and a file named after a path.
    "client/clientmergetwo.cc":
        "FileSys* Two(FileSys* f) {\n  f->SetPath(StrPtr());\n"
        "  return FileSys::MakeTempFile(2);\n}\n",
    # Only asks of a file object it was given.
    "client/clientservicethree.cc":
        "int Three(FileSys* f) { return f->GetStatus(); }\n",
}


class CheckDoorTest(unittest.TestCase):
    def test_reports_each_file_object_made_outside_the_door(self):
        compiler = shutil.which("c++") or shutil.which("g++")
        if not compiler:
            self.skipTest("no C++ compiler")
        with tempfile.TemporaryDirectory() as tree:
            build = os.path.join(tree, "build")
            for name, body in SOURCES.items():
                path = os.path.join(tree, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(DECLARATIONS + body)
                obj = os.path.join(build, "CMakeFiles", "q9client.dir",
                                   name + ".o")
                os.makedirs(os.path.dirname(obj), exist_ok=True)
                subprocess.run([compiler, "-std=c++17", "-O2", "-g", "-c",
                                path, "-o", obj], check=True)
            os.makedirs(os.path.join(tree, ".ci"))
            checker = os.path.join(tree, ".ci", "check-door")
            shutil.copy(CHECKER, checker)
            run = subprocess.run([sys.executable, checker, build],
                                 capture_output=True, text=True, check=False)
            # A source changed after its object was built is not trusted.
            os.utime(os.path.join(tree, "client/clientservicethree.cc"))
            stale = subprocess.run([sys.executable, checker, build],
                                   capture_output=True, text=True,
                                   check=False)
        found = sorted(line.split(":")[0] + " " + line.rsplit(": ", 1)[1]
                       for line in run.stdout.splitlines()
                       if not line.startswith("check-door:"))
        self.assertEqual(found, [
            "client/clientmergetwo.cc q9::FileSys::MakeTempFile(int)",
            "client/clientmergetwo.cc q9::FileSys::SetPath(q9::StrPtr const&)",
            "client/clientserviceone.cc q9::FileSys::Make(int, "
            "q9::FileIoHandler*)",
        ], run.stdout + run.stderr)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(stale.returncode, 2, stale.stdout)


if __name__ == "__main__":
    unittest.main()
