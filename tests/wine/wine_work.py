"""The work folder that the Wine runs share: the end-to-end cases, the demo and the timing each
prepare theirs here, once, and read it back through Work.

    WORK/package/               the package folder: the test installer as its installer
    WORK/package-broken-setup/  the same, with an installer that is no program (on request)
    WORK/package-second-table/  a package folder of the tests' second release table, with its
                                own test installer as Setup.exe (on request)
    WORK/images/                package.exe, broken-setup.exe, signed.exe and second-table.exe
                                (the last three on request)
    WORK/work.json              the package tables, the expected user texts, the programs' folder
    WORK/template-prefix/       a booted 32-bit Wine prefix that the 32-bit sessions copy
    WORK/template-prefix-win64/ a booted 64-bit one, for the sessions under WOW64 (on request)

The expected texts come from print_expected_texts and the folders from write_package_folder,
both host tools of the test support, and the package table from `pack_image table --rows`:
nothing here reads the launcher's sources.
"""

import json
import os
import shutil
import subprocess
import time

import wine_session

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SIGN_SCRIPT = os.path.join(SOURCE_DIR, "tests", "tools", "scripts", "sign_image.sh")
SECOND_TABLE_FILE = os.path.join(SOURCE_DIR, "tests", "support", "package",
                                 "second_release_table.txt")
# The package folders, by the table they hold.
PACKAGE_FOLDERS = {"built-in": "package", "second": "package-second-table"}


def add_tool_arguments(parser, texts=True):
    """The command-line options that name the builds and tools a work folder is made from."""
    parser.add_argument("--win32", required=True, help="the Win32 build folder")
    parser.add_argument("--launcher", help="the launcher image to pack (default: the Win32 "
                        "build's src/app/launcher.exe)")
    parser.add_argument("--pack", required=True, help="the pack_image tool")
    parser.add_argument("--folder-tool", required=True, help="the write_package_folder tool")
    if texts:
        parser.add_argument("--texts-tool", required=True, help="the print_expected_texts tool")
    parser.add_argument("--second-folder-tool", help="the write_second_table_folder tool, for "
                        "the image of the tests' second release table")


# The template prefix of each arch, in the work folder.
TEMPLATE_PREFIXES = {"win32": "template-prefix", "win64": "template-prefix-win64"}


def run_tool(args, **kwargs):
    return subprocess.run(args, check=True, timeout=120, **kwargs)


def read_table(pack, table_file=None):
    """The built-in package table (or the table file's) as `pack_image table --rows` lists it for
    scripts ("row SIZE NAME" lines), as [(name, size)] in payload order."""
    listing = run_tool([pack, "table", "--rows"] + (["--table", table_file] if table_file else []),
                       stdout=subprocess.PIPE, universal_newlines=True).stdout
    rows = [line.split(" ", 2) for line in listing.splitlines() if line.startswith("row ")]
    return [(name, int(size)) for _, size, name in rows]


def prepare_work(path, args, broken_setup=False, signed=False, arches=("win32",), log=print):
    """Makes the work folder `path` from the tools named in `args` (see add_tool_arguments):
    the package folder and image, the broken-setup and signed images when asked for, the image
    of the second release table when its folder tool is named, work.json and the template prefix
    of each of `arches` (kept when one is there). Returns the Work."""
    path = os.path.abspath(path)
    os.makedirs(path, exist_ok=True)
    programs = os.path.abspath(os.path.join(args.win32, "tests", "wine", "programs"))
    launcher = args.launcher or os.path.join(args.win32, "src", "app", "launcher.exe")
    installer = os.path.join(programs, "test_installer.exe")
    for needed in (launcher, installer):
        if not os.path.isfile(needed):
            raise wine_session.WineError("missing %s: build the Win32 side first" % needed)

    images = os.path.join(path, "images")
    os.makedirs(images, exist_ok=True)
    folders = [("package", ["--installer", installer], "package.exe")]
    if broken_setup:
        folders.append(("package-broken-setup", ["--broken-setup"], "broken-setup.exe"))
    for folder, how, image in folders:
        shutil.rmtree(os.path.join(path, folder), ignore_errors=True)
        run_tool([args.folder_tool] + how + ["--out", os.path.join(path, folder)])
        run_tool([args.pack, "pack", "--program", launcher, "--package",
                  os.path.join(path, folder), "--out", os.path.join(images, image)],
                 stdout=subprocess.DEVNULL)
    if signed:
        run_tool([SIGN_SCRIPT, os.path.join(images, "package.exe"),
                  os.path.join(images, "signed.exe"), os.path.join(path, "signer")],
                 stdout=subprocess.DEVNULL)
    tables = {"built-in": read_table(args.pack)}
    second_tool = getattr(args, "second_folder_tool", None)
    if second_tool:
        # A launcher and a test installer built for the second table, and a folder of it.
        folder = os.path.join(path, PACKAGE_FOLDERS["second"])
        shutil.rmtree(folder, ignore_errors=True)
        run_tool([second_tool, "--installer", os.path.join(programs, "second_table_installer.exe"),
                  "--out", folder])
        run_tool([args.pack, "pack", "--program", os.path.join(programs, "second_table_launcher.exe"),
                  "--package", folder, "--table", SECOND_TABLE_FILE,
                  "--out", os.path.join(images, "second-table.exe")], stdout=subprocess.DEVNULL)
        tables["second"] = read_table(args.pack, SECOND_TABLE_FILE)
    texts = None
    if getattr(args, "texts_tool", None):
        texts = json.loads(run_tool([args.texts_tool], stdout=subprocess.PIPE,
                                    universal_newlines=True).stdout)
    with open(os.path.join(path, "work.json"), "w") as file:
        json.dump({"programs": programs, "tables": tables, "texts": texts}, file, indent=1)

    for arch in arches:
        prepare_template_prefix(path, arch, log)
    return Work(path)


def prepare_template_prefix(path, arch, log=print):
    """Makes the template prefix of `arch` in the work folder `path`, unless one is there (it
    must then be of `arch`). Returns its path."""
    os.makedirs(path, exist_ok=True)
    template = os.path.join(os.path.abspath(path), TEMPLATE_PREFIXES[arch])
    started = time.monotonic()
    if wine_session.make_template_prefix(template, arch):
        log("%s Wine prefix made in %.1f s (kept in %s)" %
            (arch, time.monotonic() - started, template))
    return template


class Work:
    """A prepared work folder, read back."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        with open(os.path.join(self.path, "work.json")) as file:
            made = json.load(file)
        self.programs = made["programs"]
        # {"built-in": [(name, size)], "second": ...}: the tables of the package folders made
        self.tables = {which: [(name, size) for name, size in rows]
                       for which, rows in made["tables"].items()}
        self.table = self.tables["built-in"]
        self.texts = made["texts"]
        self.template = self.template_prefix("win32")

    def template_prefix(self, arch):
        """The path of the template prefix of `arch`."""
        return os.path.join(self.path, TEMPLATE_PREFIXES[arch])

    def image_path(self, name):
        return os.path.join(self.path, "images", name)

    def image(self, name):
        with open(self.image_path(name), "rb") as file:
            return file.read()

    def package_file(self, name, table="built-in"):
        """The contents of package file `name` as packed, from the folder of `table`."""
        with open(os.path.join(self.path, PACKAGE_FOLDERS[table], name), "rb") as file:
            return file.read()

    def program(self, name):
        """The host path of a Win32 test program (window_probe.exe, bare_program.exe, ...)."""
        return os.path.join(self.programs, name)
