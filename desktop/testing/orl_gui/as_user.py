"""Running a test script as a normal user when the tests run as root (as CI does): what a user
without privileges meets (a user namespace for the test CA, the session bus's credential check)
differs from what root meets.

The script, the harness and the programs under test are copied into a scratch tree that the user
can read, since the checkout may sit where only root can (/root); the run's output goes to this
process's standard output and error, and its exit status is returned."""

import os
import shutil
import subprocess
import sys
import tempfile

# nobody: an account with no files, no groups and no password, as on every Debian system.
USER_ID = 65534
GROUP_ID = 65534

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

# What a test script reaches in the tree by its own path (the harness, the helper programs, make
# run's scripts and the built web client).
TREE_PATHS = ("desktop/testing", "desktop/bench/slow_portal.py", "tests/gui", "tests/e2e",
              "scripts/with_ca.sh", "scripts/run.sh", "web/dist")

# Variables naming files or directories the tests use; each is given the copy's path.
PATH_VARIABLES = ("ORLENDIS_DESKTOP", "ORLENDIS_SERVER", "ORLENDIS_WEB_ROOT", "ORL_FRONTEND_DIR")

# A build tree (make run's): only the two programs in it are copied.
BUILD_PROGRAMS = ("desktop/shell/orlendis-desktop", "server/orlendis-server")


def _copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isdir(source):
        shutil.copytree(source, target, symlinks=False, dirs_exist_ok=True)
    elif os.path.exists(source):
        shutil.copy2(source, target)


def _inside(path, directory):
    path, directory = os.path.realpath(path), os.path.realpath(directory)
    return os.path.commonpath([path, directory]) == directory


def _place(path, scratch_tree, outside):
    """Where `path` lands in the scratch tree: the same place relative to the tree root, or under
    `outside` for a path elsewhere."""
    if _inside(path, ROOT):
        return os.path.join(scratch_tree, os.path.relpath(os.path.realpath(path),
                                                          os.path.realpath(ROOT)))
    return os.path.join(outside, path.lstrip("/"))


def rerun(argv):
    """Runs `python3 argv...` (argv[0] the script) as the unprivileged user; returns its status."""
    scratch = tempfile.mkdtemp(prefix="orl-as-user-")
    try:
        os.chmod(scratch, 0o755)
        tree = os.path.join(scratch, "tree")
        outside = os.path.join(scratch, "outside")
        for rel in TREE_PATHS:
            _copy(os.path.join(ROOT, rel), os.path.join(tree, rel))
        env = dict(os.environ)
        for name in PATH_VARIABLES:
            if env.get(name):
                env[name] = _place(env[name], tree, outside)
                _copy(os.environ[name], env[name])
        if env.get("ORLENDIS_BUILD_DIR"):
            build = os.environ["ORLENDIS_BUILD_DIR"]
            env["ORLENDIS_BUILD_DIR"] = _place(build, tree, outside)
            for rel in BUILD_PROGRAMS:
                _copy(os.path.join(build, rel), os.path.join(env["ORLENDIS_BUILD_DIR"], rel))
        script = _place(os.path.abspath(argv[0]), tree, outside)
        _copy(os.path.abspath(argv[0]), script)
        home = os.path.join(scratch, "home")
        work = os.path.join(scratch, "tmp")
        for directory in (home, work):
            os.makedirs(directory)
            os.chown(directory, USER_ID, GROUP_ID)
        if env.get("ORL_E2E_SHOTS"):
            env["ORL_E2E_SHOTS"] = os.path.join(work, "shots")
        env.update(HOME=home, TMPDIR=work, USER="nobody", LOGNAME="nobody",
                   PYTHONPATH=os.path.join(tree, "desktop/testing"))
        for name in ("ORL_GUI_AS_USER", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                     "XAUTHORITY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        sys.stdout.flush()
        sys.stderr.flush()
        return subprocess.call(
            ["setpriv", f"--reuid={USER_ID}", f"--regid={GROUP_ID}", "--clear-groups",
             "--pdeathsig", "KILL", "--", sys.executable, script, *argv[1:]],
            env=env, cwd=work)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
