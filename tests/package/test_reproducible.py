"""The packages that the workflow's cpack step made, made again by cpack
from the same tree later, under another umask, time zone and locale and
without SOURCE_DATE_EPOCH in the environment: the same bytes. Builds from
two clones in other folders are compared by .ci/reproducible, which takes
longer than CI may.
"""

import filecmp
import glob
import os
import shutil
import subprocess
import unittest

from test_packages import BUILD_DIR, PACKAGE_DIR

CPACK = os.environ.get("RAND_VAL_CPACK", "cpack")


class PackagesAgainTest(unittest.TestCase):
    def test_cpack_again_gives_the_same_bytes(self):
        made = sorted(path for pattern in ("*.deb", "*.tar.gz", "*.zip")
                      for path in glob.glob(os.path.join(PACKAGE_DIR, pattern)))
        self.assertTrue(made, f"no packages in {PACKAGE_DIR} (made by `cmake --workflow --preset release`)")
        # Kept until the next run, for a look at what differs.
        again = os.path.join(BUILD_DIR, "packages-again")
        shutil.rmtree(again, ignore_errors=True)
        environment = {name: value for name, value in os.environ.items()
                       if name != "SOURCE_DATE_EPOCH" and not name.startswith("LC_")}
        # A zone fourteen hours ahead of UTC, and a umask that leaves the
        # group and others nothing.
        environment.update(TZ="XYZ-14", LC_ALL="C.UTF-8", LANG="C.UTF-8")
        result = subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", again],
                                cwd=BUILD_DIR, env=environment, umask=0o077, capture_output=True, text=True,
                                timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for path in made:
            with self.subTest(package=os.path.basename(path)):
                other = os.path.join(again, os.path.basename(path))
                self.assertTrue(filecmp.cmp(path, other, shallow=False),
                                f"{path} and {other} differ; `diffoscope {path} {other}` shows how")


if __name__ == "__main__":
    unittest.main()
