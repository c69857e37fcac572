"""Builds the wheel: CMake builds the extension module and the asmrep
program (its split's workers) from the source tree above this folder, and
both go into the package. Offline:

    python3 -m build --wheel --no-isolation

$ASMREP_CMAKE_ARGS adds arguments to the configure step; the build folder
is build/wheel in the source tree."""

import os
import shlex
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = os.path.join(SOURCE, "build", "wheel")
        configure = ["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DZEMB_BUILD_TESTS=OFF", "-DZEMB_BUILD_PYTHON=ON",
                     *shlex.split(os.environ.get("ASMREP_CMAKE_ARGS", ""))]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 2)))
        subprocess.run(["cmake", "--build", build, "--target", "asmrep_python", "-j", jobs], check=True)
        built = os.path.join(build, "python", "asmrep")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        module = next(f for f in os.listdir(built) if f.startswith("_core.") and f.endswith(".so"))
        shutil.copy2(os.path.join(built, module), target)
        # The worker program, beside the module, executable.
        bin_dir = os.path.join(os.path.dirname(target), "bin")
        os.makedirs(bin_dir, exist_ok=True)
        shutil.copy2(os.path.join(built, "bin", "asmrep"), os.path.join(bin_dir, "asmrep"))


setup(ext_modules=[Extension("asmrep._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
