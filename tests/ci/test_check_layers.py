"""The layer checker (.ci/check-layers) on a tree of two folders, low below
high: every form of an include that reaches up is caught, and the includes
that stay down or name no file of the tree are not."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "..", "..", ".ci", "check-layers")

FILES = {
    "CMakeLists.txt": "set(Q9_FOLDERS low high)\n",
    "high/b.h": '#include "low/a.h"\n#include "../low/a.h"\n',
    "high/helper.h": "",
    "low/a.h": '#include "a2.h"\n#include <high/missing.h>\n',
    "low/a2.h": "",
    "low/quoted.cc": '#include "high/b.h"\n',
    "low/angled.cc": "#include <high/b.h>\n",
    "low/relative.cc": '#include "../high/b.h"\n',
    "low/system.cc": "#include <vector>\n#include <sys/socket.h>\n",
    "tests/high/helper.h": "",
    "tests/low/t_test.cc": '#include "low/a.h"\n'
                           '#include "tests/high/helper.h"\n'
                           '#include "../high/helper.h"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_reports_each_include_that_reaches_up(self):
        with tempfile.TemporaryDirectory() as tree:
            for name, text in FILES.items():
                path = os.path.join(tree, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            os.makedirs(os.path.join(tree, ".ci"))
            shutil.copy(CHECKER, os.path.join(tree, ".ci", "check-layers"))
            run = subprocess.run(
                [sys.executable, os.path.join(tree, ".ci", "check-layers")],
                capture_output=True, text=True, check=False)
        found = sorted(line.split(":")[0] + ":" + line.split(":")[1]
                       for line in run.stdout.splitlines()
                       if not line.startswith("check-layers:"))
        self.assertEqual(found, [
            "low/angled.cc:1",
            "low/quoted.cc:1",
            "low/relative.cc:1",
            "tests/low/t_test.cc:2",
            "tests/low/t_test.cc:3",
        ], run.stdout + run.stderr)
        self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
