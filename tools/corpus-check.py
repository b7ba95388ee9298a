#!/usr/bin/env python3
"""Runs pasmill over a tree of real Pascal sources and checks what comes out.

Every .pas, .pp and .inc file of the tree is preprocessed under each option set of OPTION_SETS.
A run must end with exit code 0 (illegal characters are only warnings), or with a scanner error
that the list of expected errors names for that file, option set and message; a crash, a hang,
any other message or exit code is a failure. On the outputs of the runs that succeed it checks:

- no options: the output holds the input's bytes; only blanks and line breaks may differ;
- every option set: a second run with the same options on the output gives the same bytes;
- -C: a re-scan of the output finds no comment, and the output is the input less its comments;
- -C1: the output keeps the input's first comment and no other;
- -n: when the input has an `implementation` keyword, the output is the input up to it, and
  a unit's output ends with that keyword;
- -ai (run from the tree's top, without -i, so that each include file is found where the
  including file's folder and a name equal ignoring case lead): the output is the input with
  each include directive replaced by its file's text, less a byte order mark at its start;
- -ri and -ai with Free Pascal's preset and the include folders that its build passes for the
  file (fpc_include_dirs), from the tree's top: the -ai output is the input with its include
  files put in; the -ri run is checked for its errors, warnings and idempotence;
- the conditional sets: the output is the text that the rules of the directives select (a
  model of them below), and a scanner error is one that the model meets too where the list
  asks for that; the run with Free Pascal's symbols and constants given by hand and the run
  with its preset give the same output and messages;
- every run: the statistics line counts the file's lines, and each warning names the character
  that stands at its place, or (the conditional sets) a conditional that the model leaves open
  at the end, newest first, at the place just after its directive.

Blanks and line breaks are left out of every comparison of texts: the output filter changes
them by design.

Usage: corpus-check.py PASMILL [--root TREE] [--jobs N] [--sets a,b] [--files GLOB]
"""

import argparse
import fnmatch
import multiprocessing
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

DEFAULT_ROOT = "/usr/share/fpcsrc/3.2.2"
HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS_TESTS = os.path.normpath(os.path.join(HERE, "..", "tests", "corpus"))
DEFAULT_EXPECTED = os.path.join(CORPUS_TESTS, "expected-errors.txt")
DEFAULT_REGRESSIONS = os.path.join(CORPUS_TESTS, "regressions")
EXTENSIONS = (".pas", ".pp", ".inc")

# (label, options); the include set gets its two -i folders per file.
OPTION_SETS = [
    ("plain", []),
    ("C", ["-C"]),
    ("C1", ["-C1"]),
    ("D7", ["-c", "-h", "-pD7"]),
    ("K3", ["-c", "-h", "-pK3", "-dFPC;UNIX;LINUX"]),
    ("debug", ["-c", "-h-DEBUG*", "-$"]),
    ("n", ["-n"]),
    ("ai", ["-ai"]),
    ("l", ["-l", "-c", "-h", "-C", "-$"]),
    ("lD7", ["-l", "-c", "-h", "-C", "-pD7"]),
]
# Free Pascal 3.2.2 on Linux x86-64: the symbols it defines before parsing, then those the
# System unit adds, and its valued macros.
FPC_SYMBOLS = """LINUX UNIX HASUNIX FPC_HAS_WINLIKERESOURCES CONSOLE FPC VER3 VER3_2 VER3_2_2
FPC_HAS_OPERATOR_ENUMERATOR FPC_HAS_CONSTREF FPC_STATICRIPFIXED FPC_VARIANTCOPY_FIXED
FPC_DYNARRAYCOPY_FIXED FPC_HAS_MEMBAR FPC_SETBASE_USED FPC_HAS_FEATURE_SUPPORT CPUATHLON64
FPUSSE64 FPC_ABI_DEFAULT CPUX86_64 CPUAMD64 CPU64 CPUX64 CPUINT64 FPC_HAS_INTERNAL_ABS_LONG
FPC_HAS_INTERNAL_ABS_INT64 FPC_HAS_UNICODESTRING FPC_RTTI_PACKSET1 FPC_HAS_CPSTRING
FPC_HAS_RIP_RELATIVE FPC_HAS_CEXTENDED FPC_HAS_RESSTRINITS FPC_HAS_INTERNAL_ROX
FPC_HAS_INTERNAL_SAR INTERNAL_BACKTRACE STR_CONCAT_PROCS REGCALL ENDIAN_LITTLE
FPC_LITTLE_ENDIAN CPUX86_HAS_CMOV CPUX86_HAS_SSEUNIT CPUX86_HAS_SSE2 FPC_HAS_TYPE_SINGLE
FPC_HAS_TYPE_DOUBLE FPC_HAS_TYPE_EXTENDED FPC_HAS_INTERNAL_BSF FPC_HAS_INTERNAL_BSR
FPC_LINK_STATIC FPC_VERSION FPC_RELEASE FPC_PATCH FPC_FULLVERSION
FPC_HAS_INDIRECT_ENTRY_INFORMATION FPC_WIDESTRING_EQUAL_UNICODESTRING FPC_STACKALIGNMENT
""".split() + ["FPC_HAS_FEATURE_" + f for f in """HEAP INITFINAL RTTI CLASSES EXCEPTIONS
EXITCODE ANSISTRINGS WIDESTRINGS TEXTIO CONSOLEIO FILEIO RANDOM VARIANTS OBJECTS DYNARRAYS
THREADING COMMANDARGS PROCESSES STACKCHECK DYNLIBS SOFTFPU OBJECTIVEC1 RESOURCES
UNICODESTRINGS""".split()]
FPC_CONSTANTS = "FPC_VERSION=3;FPC_RELEASE=2;FPC_PATCH=2;FPC_FULLVERSION=30202;FPC_STACKALIGNMENT=16"
FPC_DEFINES = "-d" + ";".join(FPC_SYMBOLS)
OPTION_SETS += [
    ("fpc", ["-c", "-e" + FPC_CONSTANTS, FPC_DEFINES]),
    ("pFPC", ["-pFPC", "-c", "-e"]),
    ("fpch", ["-c", "-h", FPC_DEFINES]),
    ("pFPCh", ["-pFPC", "-c", "-h"]),
    # The include set again with Free Pascal's preset: {$I %NAME%} is a string, no file.
    ("aiFPC", ["-ai", "-pFPC"]),
]
# With -k a symbol that nothing sets is unknown and its conditionals stay whole: these runs are
# checked for their errors, warnings and idempotence (no model of the unknown symbols).
OPTION_SETS += [
    ("kFPC", ["-k", "-c", "-h", "-pFPC"]),
    ("kD12", ["-k", "-c", "-h", "-e", "-pD12"]),
]
KNOWN_SETS = {"kFPC", "kD12"}
# Free Pascal's preset with the include folders that its build passes for the file (fpc -Fi,
# fpc_include_dirs), run from the tree's top: the include files read silently, so that the
# mode and the symbols they set take effect, and put in. The -ri set is checked for its errors,
# warnings and idempotence; the -ai set's output is the input with its include files put in.
OPTION_SETS += [
    ("riFPC", ["-ri", "-c", "-h", "-e", "-pFPC"]),
    ("aiFPCi", ["-ai", "-pFPC"]),
]
BUILD_INCLUDE_SETS = {"riFPC", "aiFPCi"}
# How the summary shows the long option lists.
SHOWN_OPTIONS = {"fpc": "-c -e<consts> -d<fpc symbols>", "fpch": "-c -h -d<fpc symbols>",
                 "riFPC": "-ri -c -h -e -pFPC -i<build>", "aiFPCi": "-ai -pFPC -i<build>"}
CONDITIONAL_SETS = {"D7", "K3", "debug", "fpc", "pFPC", "fpch", "pFPCh"}
# Pairs of runs that must give the same output and messages on every file: Free Pascal's own
# symbols (and constants) given by hand, and its preset. Without -h nothing is removed, so the
# pair with -h (and without -e, where the preset's type sizes would decide more) is the one
# that compares the symbols.
SAME_RESULTS = [("fpc", "pFPC"), ("fpch", "pFPCh")]
# The sets of Free Pascal's preset read the file as fpc does in its mode: nested comments, "%"
# and "&" numbers and escaped words, the mode directives, and its switch states for $IFOPT. The
# model and the runs of SAME_RESULTS read as the other compilers do, so they answer for a file
# of these sets only where none of that can matter (fpc_lexing_matters); the end-to-end tests
# hold the rest against fpc itself.
FPC_SETS = {"pFPC", "pFPCh", "aiFPC", "kFPC", "riFPC", "aiFPCi"}
INCLUDE_SETS = {"ai", "aiFPC", "aiFPCi"}

BLANKS = bytes(range(1, 33))
PROCESSED = re.compile(r"  Processed (\d+) lines in -?\d+ ms\.$")
FILE_LINE = re.compile(r"    File: (.*), Line (\d+), Col (\d+)$", re.S)
ILLEGAL = re.compile(r"Illegal character in input file: '(.)' \(\$([0-9A-F]+)\)$", re.S)
FILE_NOT_FOUND = re.compile(r"File not found: '(.*)'$", re.S)
LINE_BREAK = re.compile(rb"\r\n|\r|\n")

# What decides where a comment is: strings, directives, comments, and the words that open and
# close asm blocks (inside one, a double quote opens a string; outside, it is a character alone).
TOKEN = re.compile(
    rb"""(?P<str>'(?:[^'\r\n]+|'')*(?P<close>'?))
    |(?P<dq>")
    |(?P<dir>\{\$[^}]*\}?|\(\*\$.*?(?:\*\)|\Z))
    |(?P<com>\{[^}]*\}?|\(\*.*?(?:\*\)|\Z)|//[^\r\n]*)
    |(?P<kw>(?<![0-9A-Za-z_])(?i:asm|end|unit|implementation)(?![0-9A-Za-z_]))""",
    re.S | re.X,
)
ASM_STRING = re.compile(rb'"(?:[^"\r\n]+|"")*"?')
DIRECTIVE_NAME = re.compile(rb"[0-9A-Za-z_]*")


class Lexed:
    def __init__(self):
        self.comments = []  # (start, end) of every comment
        self.unterminated = set()  # offsets of the line breaks that cut a string
        self.is_unit = False  # the first token other than comments and directives is `unit`
        self.implementation_end = -1  # end of the first keyword `implementation`
        self.directives = []  # (end, name in capitals) of every directive


def lex(data):
    result = Lexed()
    in_asm = False
    first = True
    pos = 0
    while True:
        m = TOKEN.search(data, pos)
        if not m:
            break
        start, end = m.span()
        if first and data[pos:start].translate(None, BLANKS):
            first = False
        kind = m.lastgroup
        if kind == "str":
            if not m.group("close") and end < len(data):
                result.unterminated.add(end)
            first = False
        elif kind == "dq":
            if in_asm:
                end = ASM_STRING.match(data, start).end()
            first = False
        elif kind == "com":
            result.comments.append((start, end))
        elif kind == "dir":
            name = DIRECTIVE_NAME.match(data, start + (2 if data[start] == 0x7B else 3))
            result.directives.append((end, name.group().upper()))
        elif kind == "kw":
            word = data[start:end].lower()
            if word == b"asm":
                in_asm = True
            elif word == b"end":
                in_asm = False
            elif word == b"implementation" and result.implementation_end < 0:
                result.implementation_end = end
            if first and word == b"unit":
                result.is_unit = True
            first = False
        pos = end
    return result


NOT_CLOSED = re.compile(r"(?:Comment|Directive|String) not closed before the end of its file$")
FPC_DIRECTIVES = re.compile(rb"(?:\{|\(\*)\$(?i:mode|modeswitch|ifopt)(?![0-9A-Za-z_])")
PERCENT_OR_AMPERSAND = re.compile(rb"[%&]")


def fpc_lexing_matters(data):
    """Whether Free Pascal's own lexing may read data otherwise than the model does: a "%" or
    "&" in code, a "{" inside a brace comment or directive, a "(*" inside a parenthesis
    comment, or a directive that sets the mode or tests a switch."""
    if FPC_DIRECTIVES.search(data):
        return True
    pos = 0
    for m in TOKEN.finditer(data):
        if PERCENT_OR_AMPERSAND.search(data, pos, m.start()):
            return True
        kind = m.lastgroup
        text = m.group()
        if kind in ("com", "dir") and text[:1] == b"{" and b"{" in text[1:]:
            return True
        if kind == "com" and text[:2] == b"(*" and b"(*" in text[2:]:
            return True
        pos = m.end()
    return PERCENT_OR_AMPERSAND.search(data, pos) is not None


def first_unpaired(lexed):
    """End of the first $ELSE, $ELSEIF, $ENDIF or $IFEND that no conditional before it opened
    (or, for $ELSEIF, no $IF), or -1. A directive inside a comment opens nothing, since braces
    do not nest."""
    stack = []  # the opening directive of each level, newest last
    for end, name in lexed.directives:
        if name in (b"IFDEF", b"IFNDEF", b"IFOPT", b"IF"):
            stack.append(name)
        elif name in (b"ENDIF", b"IFEND", b"ELSE", b"ELSEIF"):
            if not stack or (name == b"ELSEIF" and stack[-1] != b"IF"):
                return end
            if name in (b"ENDIF", b"IFEND"):
                stack.pop()
            elif name == b"ELSE":
                stack[-1] = b"ELSE"  # no $ELSEIF after it
    return -1


INCLUDE_NAME = re.compile(rb"[\x00-\x20]*(?:'([^'*}]*)|([^\x00-\x20*}]*))")
MAX_INCLUDE_DEPTH = 256


MAX_PATH_LENGTH = 4096  # longer paths are not looked for ignoring case
BOM = b"\xef\xbb\xbf"


def fs_name(cwd, path):
    """The bytes that name path (as the scanner joined it, relative to cwd) to the system."""
    return os.path.join(cwd, path.replace("\\", "/")).encode("latin-1")


def folder_of(name):
    """The folder part of a name with its last separator, or ""."""
    cut = max(name.rfind("/"), name.rfind("\\"))
    return name[: cut + 1]


def join_folder(folder, name):
    """name in folder, joined as the scanner joins an include folder and a name."""
    if not folder:
        return name
    return folder + name if folder[-1] in "/\\" else folder + "/" + name


def find_ignoring_case(folder, name, cwd):
    """The path of a file below folder (as written) whose parts equal those of name ignoring
    case, or None: the exact spelling first, then the others in byte order, in each folder."""
    if len(folder) + len(name) >= MAX_PATH_LENGTH:
        return None
    path = join_folder(folder, "")
    pieces = re.split(r"([\\/])", name)
    parts, seps = pieces[0::2], pieces[1::2]
    for i, part in enumerate(parts):
        last = i == len(parts) - 1
        if part in ("", ".", ".."):
            if last:
                return None
            path += part + seps[i]
            continue
        try:
            entries = [e.decode("latin-1") for e in os.listdir(fs_name(cwd, path or "."))]
        except OSError:
            return None
        fits = sorted(e for e in entries if e.lower() == part.lower())
        order = [e for e in fits if e == part] + [e for e in fits if e != part]
        test = os.path.isfile if last else os.path.isdir
        chosen = next((e for e in order if test(fs_name(cwd, path + e))), None)
        if chosen is None:
            return None
        path += chosen
        if last:
            return path
        path += seps[i]
    return None


# The include folders of Free Pascal's build on Linux x86-64: the RTL's (its Makefile's INC,
# PROCINC, UNIXINC and the target's own, with objpas for the units that include from there), the
# compiler's, and for a package those its fpmake.pp adds to P.IncludePath for every OS, for
# Unix or for Linux, $(OS) and $(CPU) put in.
RTL_INCLUDE_DIRS = ["rtl/inc", "rtl/x86_64", "rtl/unix", "rtl/linux", "rtl/linux/x86_64",
                    "rtl/objpas", "rtl/objpas/sysutils", "rtl/objpas/classes"]
COMPILER_INCLUDE_DIRS = ["compiler", "compiler/x86", "compiler/x86_64", "compiler/systems"]
FPMAKE_INCLUDE = re.compile(r"P\.IncludePath\.Add\(\s*'([^']*)'\s*(?:,\s*([^)]*))?\)")
_package_dirs = {}


def fpc_include_dirs(root, rel):
    """The folders, relative to root, that Free Pascal's build searches for the include files
    of the file rel; those that do not exist are left out."""
    parts = rel.replace("\\", "/").split("/")
    if parts[0] == "rtl":
        dirs = RTL_INCLUDE_DIRS
    elif parts[0] == "compiler":
        dirs = COMPILER_INCLUDE_DIRS
    elif parts[0] == "packages" and len(parts) > 2:
        package = "packages/" + parts[1]
        if package not in _package_dirs:
            found = []
            try:
                with open(os.path.join(root, package, "fpmake.pp"), encoding="latin-1") as f:
                    text = f.read()
            except OSError:
                text = ""
            for m in FPMAKE_INCLUDE.finditer(text):
                oses = m.group(2) or "AllOSes"
                if not re.search(r"AllOSes|AllUnixOSes|\blinux\b", oses, re.I):
                    continue
                if re.search(r"-\s*\[[^\]]*\blinux\b", oses, re.I):
                    continue
                folder = m.group(1).replace("$(OS)", "linux").replace("$(CPU)", "x86_64")
                found.append(package + "/" + folder)
            _package_dirs[package] = found
        dirs = _package_dirs[package]
    else:
        dirs = []
    return [d for d in dirs if os.path.isdir(os.path.join(root, d))]


def find_include(name, cwd, dirs, includer):
    """The path under which the scanner finds an include file named in the file includer
    (as the run names it), or None."""
    name = with_default_ext(name)
    if is_file(os.path.join(cwd, name.replace("\\", "/"))):
        return name
    folders = [""]
    for d in dirs:
        folders.append(d if d.endswith(("/", "\\")) else d + "/")
        if is_file(os.path.join(cwd, folders[-1] + name)):
            return folders[-1] + name
    own = folder_of(includer)
    if own:
        if is_file(os.path.join(cwd, own + name)):
            return own + name
        folders.append(own)
    for folder in folders:
        found = find_ignoring_case(folder, name, cwd)
        if found:
            return found
    return None


def same_file(cwd, a, b):
    if a.lower() == b.lower():
        return True
    try:
        return os.path.samefile(fs_name(cwd, a), fs_name(cwd, b))
    except OSError:
        return False


def expand_includes(data, cwd, dirs, main, fpc=False):
    """(the input with every include directive replaced by its file's text, None), or
    (None, why not) when an include file is missing, recursive or nested too deeply.

    A text replacement is what the scanner does: an include file starts at a token boundary,
    and a token that reaches its end goes on in the includer's text. Where the directive stood
    between two words, the run writes a blank, and so does the model."""
    text = bytearray(data)
    active = []  # [path, end] of the include files being read, innermost last
    in_asm = False
    pos = 0
    while True:
        m = TOKEN.search(text, pos)
        if not m:
            return bytes(text), None
        start, end = m.span()
        while active and active[-1][1] <= start:
            active.pop()
        kind = m.lastgroup
        if kind == "dq" and in_asm:
            end = ASM_STRING.match(text, start).end()
        elif kind == "kw":
            word = m.group().lower()
            in_asm = word == b"asm" or (in_asm and word != b"end")
        elif kind == "dir":
            name = DIRECTIVE_NAME.match(text, start + (2 if text[start] == 0x7B else 3))
            is_switch = text[name.end() : name.end() + 1] in (b"+", b"-")  # {$I+} and {$I-}
            if name.group().upper() in (b"I", b"INCLUDE") and not is_switch:
                param = INCLUDE_NAME.match(text, name.end())
                written = param.group(1) if param.group(1) is not None else param.group(2)
                written = written.decode("latin-1")
                if fpc and written.startswith("%"):
                    pos = end  # Free Pascal's compile-time string: the directive stays
                    continue
                found = find_include(written, cwd, dirs, active[-1][0] if active else main)
                if found is None:
                    return None, f"{written} is missing"
                if len(active) >= MAX_INCLUDE_DEPTH:
                    return None, f"{written} is nested too deeply"
                if any(same_file(cwd, found, a[0]) for a in active):
                    return None, f"{found} includes itself"
                included = read_bytes(fs_name(cwd, found)) or b""
                if included.startswith(BOM):
                    included = included[len(BOM) :]
                after = included[:1] or text[end : end + 1]
                gap = b" " if is_word(text[start - 1 : start]) and is_word(after) else b""
                text[start:end] = gap + included
                grow = len(gap) + len(included) - (end - start)
                for a in active:
                    a[1] += grow
                active.append([found, start + len(gap) + len(included)])
                end = start + len(gap)
        pos = end


# ---- a model of conditional compilation ---------------------------------------------------
# What the conditional option sets must leave of a file, computed from the rules of the
# directives: the output less its blanks must equal the model's text less its blanks.

SWITCH_SLOTS = {c: s for c, s in zip(b"ACBDXGILHPOQURMYTVWJ",
                                     (0, 1, 2, 3, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21, 22,
                                      23, 24, 27, 28))}
SWITCH_SLOTS.update({c + 32: s for c, s in list(SWITCH_SLOTS.items())})
LONG_SWITCHES = {b"ALIGN": 0, b"ASSERTIONS": 1, b"BOOLEVAL": 2, b"DEBUGINFO": 3,
                 b"EXTENDEDSYNTAX": 7, b"IMPORTEDDATA": 10, b"IOCHECKS": 11,
                 b"LOCALSYMBOLS": 12, b"LONGSTRINGS": 13, b"OPENSTRINGS": 14,
                 b"OPTIMIZATION": 15, b"OVERFLOWCHECKS": 16, b"SAFEDIVIDE": 17,
                 b"RANGECHECKS": 18, b"TYPEINFO": 21, b"REFERENCEINFO": 22,
                 b"TYPEDADDRESS": 23, b"VARSTRINGCHECKS": 24, b"STACKFRAMES": 27,
                 b"WRITABLECONST": 28}
KNOWN_DIRECTIVES = set(LONG_SWITCHES) | {
    b"APPTYPE", b"DEFINE", b"ELSE", b"ELSEIF", b"ENDIF", b"IFDEF", b"IF", b"IFEND", b"IFNDEF",
    b"IFOPT", b"INCLUDE", b"I", b"RESOURCE", b"R", b"UNDEF"}
# The switch values that every compiler preset sets, by slot.
PRESET_SWITCHES = {0: 1, 1: 1, 2: 0, 3: 1, 7: 1, 10: 1, 11: 1, 12: 1, 13: 1, 14: 1, 15: 1,
                   16: 0, 17: 0, 18: 0, 21: 0, 22: 0, 23: 0, 24: 1, 27: 0, 28: 0}
WORD = re.compile(rb"[0-9A-Za-z_]*")
SPACES = re.compile(rb"[\x00-\x20]*")
# What a skipped branch passes over whole: comments, and strings to their quote or line end.
SKIPPED_OPENING = re.compile(rb"\{|\(\*|//|'")
LINE_REST = re.compile(rb"[^\r\n]*")
STRING_REST = re.compile(rb"[^'\r\n]*'?")
MISSING_ENDIF = "Missing $ENDIF conditional directive"
MALFORMED = "Malformed conditional expression"
# The directives whose expression a run evaluates: $IF and $ELSEIF, and in Free Pascal's mode
# macpas $IFC, $ELIFC and $SETC.
CONDITION_DIRECTIVE = re.compile(rb"(?:\{|\(\*)\$(?i:if|elseif|ifc|elifc|setc)(?![0-9A-Za-z_])")
DIVERGED = re.compile(r"Symbol '.*' may differ for the compiler: a \$DEFINE or \$UNDEF of it was "
                      r"removed$", re.S)
# The directives that open a conditional, and those that test a symbol.
OPENING_DIRECTIVE = re.compile(rb"(?:\{|\(\*)\$(?i:ifdef|ifndef|ifopt|if|elseif)(?![0-9A-Za-z_])")
TESTING_DIRECTIVE = re.compile(rb"(?:\{|\(\*)\$(?i:ifdef|ifndef|if|elseif)(?![0-9A-Za-z_])")


def directive_before(data, at, pattern):
    """Whether the directive that ends at offset at (the place a warning about it names) or
    runs up to it matches pattern."""
    opening = max(data.rfind(b"{$", 0, at + 1), data.rfind(b"(*$", 0, at + 1))
    return opening >= 0 and pattern.match(data, opening) is not None


class ModelError(Exception):
    pass


# A Defined or Undefined test in a condition, with or without parentheses.
DEFINED_TEST = re.compile(rb"(?<![0-9A-Za-z_.&])(?i:(un)?defined)(?![0-9A-Za-z_])[\x00-\x20]*"
                          rb"(?:\([\x00-\x20]*([A-Za-z_][0-9A-Za-z_]*)[\x00-\x20]*\)"
                          rb"|([A-Za-z_][0-9A-Za-z_]*))")
UNKNOWN, FALSE, TRUE = None, False, True


class Entry:
    """One conditional of the stack. A conditional is known when every condition up to the
    branch being read was decided; $IF and $ELSEIF never are here (the conditional sets do
    not evaluate), and neither is $IFDEF of a symbol that an unknown branch changed."""

    def __init__(self, remove, active, end, around, known=True, is_if=False):
        self.remove = remove  # its directives disappear and its other branches are skipped
        self.active = active
        self.end = end  # where its opening directive ends
        self.enclosed = around is not FALSE  # the text around it may take effect
        self.enclosed_known = around is TRUE
        self.known = known
        self.is_if = is_if  # $ELSEIF may follow until an $ELSE
        self.else_seen = False
        self.taken = active


class Conditionals:
    """The settings and state that the conditional sets run with."""

    def __init__(self, remove, defines=(), preset=False, remove_unknown=False):
        self.remove = remove  # symbol -> the conditional's directives disappear
        self.defines = {d.upper() for d in defines}
        self.switches = [0] * 29
        if preset:
            for slot, value in PRESET_SWITCHES.items():
                self.switches[slot] = value
        self.remove_unknown = remove_unknown
        self.stack = []  # Entry, newest last
        self.unknown = set()  # symbols changed by a $DEFINE or $UNDEF of an unknown branch
        self.removed = set()  # symbols last changed by a directive that the run removed

    def branch_state(self):
        """TRUE where the text read takes effect, FALSE where it is known not to, else
        UNKNOWN."""
        if not self.stack:
            return TRUE
        top = self.stack[-1]
        if not top.enclosed or (top.known and not top.active):
            return FALSE
        return TRUE if top.known and top.enclosed_known else UNKNOWN

    def push(self, remove, active, end, known=True, is_if=False):
        self.stack.append(Entry(remove, active, end, self.branch_state(), known, is_if))

    def kept_condition(self, data, start, end):
        """The text of a $IF or $ELSEIF that stays: each Defined test of a symbol that a
        removed directive changed last is written as its value."""
        text = data[start:end]
        if not self.removed:
            return text
        name_end = start + (2 if data[start] == 0x7B else 3)
        name_end = WORD.match(data, name_end).end()

        def value(m):
            symbol = (m.group(2) or m.group(3)).decode("latin-1").upper()
            if symbol not in self.removed:
                return m.group()
            word = b"True" if (symbol in self.defines) != bool(m.group(1)) else b"False"
            # The test's line breaks stay, and a word right after it is kept apart.
            word += bytes(c for c in m.group() if c in b"\r\n")
            after = m.string[m.end() : m.end() + 1]
            if word[-1:].isalpha() and (after.isalnum() or after == b"_"):
                word += b" "
            return word

        close = len(text) - (1 if text.endswith(b"}") else 2 if text.endswith(b"*)") else 0)
        head, cond = text[: name_end - start], text[name_end - start : close]
        return head + DEFINED_TEST.sub(value, cond) + text[close:]

    def read_switch(self, data, p):
        """(slot, value, position after) of a switch setting at p; slot None when there is
        none (the letter, if one is there, counts as read)."""
        slot = SWITCH_SLOTS.get(data[p]) if p < len(data) else None
        if slot is None:
            return None, 0, p
        sign = data[p + 1 : p + 2]
        if sign not in (b"+", b"-"):
            return None, 0, p + 1
        return slot, 1 if sign == b"+" else 0, p + 2

    def directive(self, data, p):
        """Reads the directive whose name starts at p: (name, parameter); a switch list has
        the name None. Switch settings take effect here, also in skipped text."""
        slot, value, q = self.read_switch(data, p)
        if slot is not None:
            while True:
                self.switches[slot] = value
                q = SPACES.match(data, q).end()
                if data[q : q + 1] != b",":
                    return None, None
                q = SPACES.match(data, q + 1).end()
                slot, value, q = self.read_switch(data, q)
                if slot is None:
                    return None, None
        name = WORD.match(data, p).group().upper()
        q = SPACES.match(data, p + len(name)).end()
        if name in LONG_SWITCHES:
            word = WORD.match(data, q).group().upper()
            if word in (b"ON", b"OFF"):
                self.switches[LONG_SWITCHES[name]] = 1 if word == b"ON" else 0
        elif name in (b"DEFINE", b"UNDEF", b"IFDEF", b"IFNDEF"):
            return name, WORD.match(data, q).group().decode("latin-1")
        elif name == b"IFOPT":
            slot, value, _ = self.read_switch(data, q)
            if slot is None:
                raise ModelError("Invalid $IFOPT conditional directive")
            return name, (slot, value)
        return name, None

    def skip_branch(self, data, p):
        """Passes over an inactive branch from p, with its comments and strings whole, so that
        a directive inside them is text; the position after it. The input ending first is an
        error."""
        depth = 1
        while True:
            m = SKIPPED_OPENING.search(data, p)
            if not m:
                raise ModelError(MISSING_ENDIF)
            p = m.end()
            opening = m.group()
            if opening == b"//":
                p = LINE_REST.match(data, p).end()
                continue
            if opening == b"'":
                p = STRING_REST.match(data, p).end()
                continue
            close_mark = b"}" if opening == b"{" else b"*)"
            if data[p : p + 1] != b"$":
                close = data.find(close_mark, p)  # so "(*)" does not close itself
                p = close + len(close_mark) if close >= 0 else len(data)
                continue
            name, _ = self.directive(data, p + 1)
            close = data.find(close_mark, p + 1)
            p = close + len(close_mark) if close >= 0 else len(data)
            if name in (b"IFDEF", b"IFNDEF", b"IFOPT", b"IF"):
                depth += 1
            elif name in (b"ENDIF", b"IFEND"):
                depth -= 1
            elif name == b"ELSE" and depth == 1:
                depth = 0
            elif name == b"ELSEIF" and depth == 1:
                # Only a $IF chain has an $ELSEIF, and no $IF is removed without evaluation.
                raise ModelError("Unexpected $ELSEIF conditional directive")
            if depth == 0:
                if name == b"ELSE":
                    self.stack[-1].active = not self.stack[-1].active
                else:
                    self.stack.pop()
                return p

    def run(self, data):
        """The text that the run keeps of data; raises ModelError for a scanner error."""
        out = []
        in_asm = False
        pos = 0
        while True:
            m = TOKEN.search(data, pos)
            if not m:
                out.append(data[pos:])
                # Each conditional still open, newest first: where its directive ended.
                self.open_at_end = [entry.end for entry in reversed(self.stack)]
                return b"".join(out)
            start, end = m.span()
            out.append(data[pos:start])
            kind = m.lastgroup
            keep = True
            if kind == "str":
                if not m.group("close") and end < len(data):
                    raise ModelError("Unterminated string")
            elif kind == "dq":
                if in_asm:
                    end = ASM_STRING.match(data, start).end()
            elif kind == "kw":
                word = m.group().lower()
                if word == b"asm":
                    in_asm = True
                elif word == b"end":
                    in_asm = False
            elif kind == "dir":
                keep, end = self.act(data, start, end)
                if keep is not True and keep is not False:
                    out.append(keep)  # the directive as it is written out
                    keep = False
            if keep:
                out.append(data[start:end])
            pos = end

    def act(self, data, start, end):
        """(keep, position after) for the directive from start to end; keep is the text to
        write when the directive stays changed."""
        name, param = self.directive(data, start + (2 if data[start] == 0x7B else 3))
        if end - start == (2 if data[start] == 0x7B else 3) and end == len(data):
            return True, end  # "{$" or "(*$" at the very end: no directive name was read
        stack = self.stack
        if name in (b"DEFINE", b"UNDEF"):
            symbol = param.upper()
            live = self.branch_state()
            if live is UNKNOWN:
                # The compiler decides whether it takes effect: it stays, the symbol unknown.
                if symbol:
                    self.unknown.add(symbol)
                    self.removed.discard(symbol)
                return True, end
            remove = self.remove(param)
            if live is TRUE and symbol:
                if name == b"DEFINE":
                    self.defines.add(symbol)
                else:
                    self.defines.discard(symbol)
                self.unknown.discard(symbol)
                if remove:
                    self.removed.add(symbol)
                else:
                    self.removed.discard(symbol)
            return not remove, end
        if name in (b"IFDEF", b"IFNDEF", b"IFOPT"):
            if name == b"IFOPT":
                remove, active = False, self.switches[param[0]] == param[1]
            elif param and param.upper() in self.unknown:
                self.push(False, False, end, known=False)
                return True, end
            else:
                remove = self.remove(param)
                active = bool(param) and param.upper() in self.defines
                if name == b"IFNDEF":
                    active = not active
            self.push(remove, active, end)
            if not remove:
                return True, end
            if active:
                return False, end
            return False, self.skip_branch(data, end)
        if name == b"IF":
            self.push(False, False, end, known=False, is_if=True)
            return self.kept_condition(data, start, end), end
        if name == b"ELSEIF":
            if not stack or not stack[-1].is_if or stack[-1].else_seen:
                raise ModelError("Unexpected $ELSEIF conditional directive")
            return self.kept_condition(data, start, end), end
        if name == b"ELSE":
            if not stack:
                raise ModelError("Unexpected $ELSE conditional directive")
            top = stack[-1]
            if top.is_if:
                top.else_seen = True
                top.active = not top.taken and not top.remove
                top.taken = True
            if top.remove:
                return False, self.skip_branch(data, end)
            if not top.is_if:
                top.active = not top.active
            return True, end
        if name in (b"ENDIF", b"IFEND"):
            if not stack:
                kind = "ENDIF" if name == b"ENDIF" else "IFEND"
                raise ModelError(f"Unexpected ${kind} conditional directive")
            return not stack.pop().remove, end
        if name is not None and name not in KNOWN_DIRECTIVES:
            return not self.remove_unknown, end
        return True, end


def wildcard(pattern):
    """A whole-name, case-insensitive matcher for a pattern with "*" and "?"."""
    rx = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)
    return re.compile(rx, re.S | re.I).fullmatch


DEBUG = wildcard("DEBUG*")
MODELS = {
    "D7": lambda: Conditionals(lambda s: True, ["CPU386", "MSWINDOWS", "WIN32", "VER150"], True),
    "K3": lambda: Conditionals(lambda s: True, ["CPU386", "LINUX", "VER150", "FPC", "UNIX"], True),
    "debug": lambda: Conditionals(lambda s: DEBUG(s) is not None, remove_unknown=True),
    # Without -h nothing is removed, so that what the conditions are worth changes no text.
    "fpc": lambda: Conditionals(lambda s: False, FPC_SYMBOLS),
    "pFPC": lambda: Conditionals(lambda s: False, FPC_SYMBOLS),
    "fpch": lambda: Conditionals(lambda s: True, FPC_SYMBOLS),
    "pFPCh": lambda: Conditionals(lambda s: True, FPC_SYMBOLS),
}


def model_output(label, data):
    """(text kept, None) or (None, error message) as the model has it."""
    kept, error, _ = model_run(label, data)
    return kept, error


def model_run(label, data):
    """(text kept, None, offsets where the conditionals left open at the end were opened,
    newest first) or (None, error message, None)."""
    model = MODELS[label]()
    try:
        return model.run(data), None, model.open_at_end
    except ModelError as e:
        return None, str(e), None


def strip_blanks(data):
    return data.translate(None, BLANKS)


BLANK_RUN = re.compile(rb"[\x01-\x20]+")


def is_word(char):
    return char != b"" and WORD.fullmatch(char) is not None


def strip_blanks_but_between_words(data):
    """data less its blanks, but with one blank wherever blanks kept two words apart."""
    return BLANK_RUN.sub(lambda m: b" " if is_word(data[m.start() - 1 : m.start()])
                         and is_word(data[m.end() : m.end() + 1]) else b"", data)


def without(data, spans):
    """data less the byte ranges of spans (sorted, not overlapping)."""
    parts, pos = [], 0
    for start, end in spans:
        parts.append(data[pos:start])
        pos = end
    parts.append(data[pos:])
    return b"".join(parts)


def offset_of(data, line, col):
    """Offset of the 1-based line and column as the scanner counts them, or -1."""
    start = 0
    if line > 1:
        for i, m in enumerate(LINE_BREAK.finditer(data), 2):
            if i == line:
                start = m.end()
                break
        else:
            return -1
    return start + col - 1


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def is_file(path):
    return os.path.isfile(path.replace("\\", "/"))


def with_default_ext(name):
    """The include name with ".pas" appended when it has no extension of its own."""
    base = re.split(r"[\\/:]", name)[-1]
    return name if "." in base else name + ".pas"


# ---- the list of expected errors ----------------------------------------------------------


def load_expected(path):
    """Entries «sets | path | message | check | reason»; sets, path and message are globs."""
    entries = []
    with open(path, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            text = line.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            fields = [x.strip() for x in text.split(" | ")]
            if len(fields) != 5 or fields[3] not in CHECKS or not fields[4]:
                sys.exit(f"{path}:{number}: expected «sets | path | message | check | reason»")
            sets = fields[0].split(",")
            entries.append({"line": number, "sets": sets, "path": fields[1],
                            "message": fields[2], "check": fields[3], "reason": fields[4]})
    return entries


def check_none(_run, _error):
    return None


def check_absent(run, error):
    """The include file is in none of the places the run searches."""
    m = FILE_NOT_FOUND.match(error["message"])
    if not m:
        return "not a File not found message"
    found = find_include(m.group(1), run["cwd"], run["dirs"], error["written"])
    return f"the file exists: {found}" if found else None


def check_unterminated(run, error):
    """A single-quoted string really runs into a line break at the place reported."""
    path = error["file"]
    data = read_bytes(path.replace("\\", "/"))
    if data is None:
        return f"cannot read {path}"
    at = offset_of(data, error["line"], error["col"])
    if at in lex(data).unterminated:
        return None
    return "no unterminated string there"


def check_unpaired(run, error):
    """An $ELSE or $ENDIF at or before the place reported has no $IFDEF, $IFNDEF or $IFOPT."""
    path = error["file"]
    data = read_bytes(path.replace("\\", "/"))
    if data is None:
        return f"cannot read {path}"
    unpaired = first_unpaired(lex(data))
    if 0 <= unpaired <= offset_of(data, error["line"], error["col"]):
        return None
    return "every $ELSE and $ENDIF before that place is paired"


def check_model(run, error):
    """The rules of the directives, applied to the file, end in the same error."""
    data = read_bytes(error["file"].replace("\\", "/"))
    if data is None or run["set"] not in MODELS:
        return "no model for this run"
    _, expected = model_output(run["set"], data)
    return None if expected == error["message"] else f"the rules give {expected or 'no error'}"


CHECKS = {"-": check_none, "absent": check_absent, "unterminated": check_unterminated,
          "unpaired": check_unpaired, "model": check_model}


def match_expected(entries, label, rel, error, run):
    """Index of the first entry that covers the error and whose check holds, or None."""
    for i, e in enumerate(entries):
        if not any(fnmatch.fnmatchcase(label, s) for s in e["sets"]):
            continue
        if not fnmatch.fnmatchcase(rel, e["path"]):
            continue
        if not fnmatch.fnmatchcase(error["message"], e["message"]):
            continue
        if CHECKS[e["check"]](run, error) is None:
            return i
    return None


# ---- one run ------------------------------------------------------------------------------


def run_pasmill(exe, args, cwd, timeout):
    """(exit code or None after a time-out, console text, seconds)."""
    start = time.monotonic()
    try:
        p = subprocess.run([exe] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        code, console = p.returncode, p.stdout.decode("latin-1")
    except subprocess.TimeoutExpired as e:
        code, console = None, (e.output or b"").decode("latin-1")
    return code, console, time.monotonic() - start


def parse_console(code, console, in_name, out_name):
    """Warnings and the error of a run; problem is set when the console is not as it must be."""
    lines = console.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    result = {"warnings": [], "error": None, "problem": None, "lines": None}

    def file_line(text):
        m = FILE_LINE.match(text)
        if not m:
            return None
        name = m.group(1) or in_name
        return {"file": name, "line": int(m.group(2)), "col": int(m.group(3))}

    # Three banner lines, then the two file names as given.
    if len(lines) < 5 or lines[3] != "In:  " + in_name or lines[4] != "Out: " + out_name:
        result["problem"] = "no banner, In: and Out: lines"
        return result
    body = lines[5:]
    end = len(body)
    if code == 0:
        processed = PROCESSED.match(body[-1]) if body else None
        if not processed:
            result["problem"] = "no statistics line"
            return result
        result["lines"] = int(processed.group(1))
        end -= 1
    elif code == 1:
        if len(body) < 2 or not body[-2].startswith("  Error: ") or not file_line(body[-1]):
            result["problem"] = "exit code 1 without an error and its file line"
            return result
        result["error"] = dict(file_line(body[-1]), message=body[-2][len("  Error: ") :])
        end -= 2
    i = 0
    while i < end:
        if body[i].startswith("  Warning: ") and i + 1 < end and file_line(body[i + 1]):
            result["warnings"].append(dict(file_line(body[i + 1]), message=body[i][11:]))
            i += 2
        else:
            result["problem"] = f"unexpected line {body[i]!r}"
            return result
    return result


class FileCheck:
    """All runs over one file of the tree, in the worker's own folder."""

    def __init__(self, cfg, rel):
        self.cfg = cfg
        self.rel = rel
        self.path = os.path.join(cfg["root"], rel)
        self.data = read_bytes(self.path)
        self.lexed = None
        self.models = {}  # label -> model_run of the file
        self.fpc_lexing = None  # fpc_lexing_matters of the file, once computed
        self.results = {}  # label -> exit code, warnings, error and output of its run
        self.stats = {}
        self.problems = []
        self.hits = []  # (set, index of the expected entry)
        self.errors = []  # every scanner error, expected or not, for --errors
        self.run_cwd = cfg["work"]  # the folder of the current run, and its input's name there
        self.run_in = self.path

    def lexed_input(self):
        if self.lexed is None:
            self.lexed = lex(self.data)
        return self.lexed

    def problem(self, label, kind, detail, args):
        shown = ["-d<fpc symbols>" if x == FPC_DEFINES else x for x in args]
        if self.run_cwd == self.cfg["work"]:
            command = " ".join(["pasmill"] + [x.replace(self.cfg["work"] + "/", "") for x in shown])
        else:
            command = f"cd {self.run_cwd} && " + " ".join(["pasmill"] + shown)
        self.problems.append({"set": label, "file": self.rel, "kind": kind, "detail": detail,
                              "command": command})

    def run(self, label, options, dirs, cwd=None, in_name=None):
        """One run in cwd (the worker's folder unless given), of the file as in_name names it
        there (its full path unless given)."""
        cfg = self.cfg
        cwd = cwd or cfg["work"]
        in_name = in_name or self.path
        self.run_cwd, self.run_in = cwd, in_name
        out = os.path.join(cfg["work"], "out.pas")  # never in the tree, wherever the run is
        again = os.path.join(cfg["work"], "again.pas")
        st = self.stats.setdefault(label, {"runs": 0, "bytes": 0, "seconds": 0.0, "ok": 0,
                                           "expected": 0, "failed": 0, "warnings": 0,
                                           "exact": 0, "idempotent": 0})
        for f in (out, again):  # so that an output is never one of an earlier run
            if os.path.exists(f):
                os.remove(f)
        args = ["-o"] + options + [in_name, out]
        code, console, seconds = run_pasmill(cfg["exe"], args, cwd, cfg["timeout"])
        st["runs"] += 1
        st["bytes"] += len(self.data)
        st["seconds"] += seconds
        failed_before = len(self.problems)
        try:
            if code is None:
                self.problem(label, "hang", f"no end within {cfg['timeout']} s", args)
            elif code < 0:
                self.problem(label, "crash", f"ended by signal {-code}", args)
            elif code not in (0, 1):
                last = console.strip().splitlines()[-1:]
                self.problem(label, "exit code", f"{code}: {last}", args)
            else:
                parsed = parse_console(code, console, in_name, out)
                if parsed["problem"]:
                    self.problem(label, "console", parsed["problem"], args)
                    return
                # Files as the run named them, and as this process reads them.
                for item in parsed["warnings"] + [parsed["error"]] * (code == 1):
                    item["written"] = item["file"]
                    item["file"] = os.path.join(cwd, item["file"])
                run = {"cwd": cwd, "dirs": dirs, "set": label}
                st["warnings"] += len(parsed["warnings"])
                missing = [w for w in parsed["warnings"] if w["message"] == MISSING_ENDIF]
                self.results[label] = {"code": code, "warnings": parsed["warnings"],
                                       "error": parsed["error"], "output": None}
                for w in parsed["warnings"]:
                    if w in missing:
                        wrong = None
                    elif w["message"] == MALFORMED:
                        wrong = self.wrong_malformed(label, options, w)
                    elif NOT_CLOSED.match(w["message"]) and not self.modelled(label):
                        # A comment that nests where fpc's mode lets it, in a file whose
                        # mode an includer sets, runs to the end of the file.
                        wrong = None
                    elif DIVERGED.match(w["message"]):
                        wrong = self.wrong_diverged(options, w)
                    else:
                        wrong = self.wrong_warning(w)
                    if wrong:
                        self.problem(label, "warning", f"{w['message']} at {w['file']} "
                                     f"{w['line']}:{w['col']}: {wrong}", args)
                if code == 1:
                    self.on_error(label, parsed["error"], run, args, st)
                    return
                wrong = self.wrong_missing_endifs(label, missing)
                if wrong:
                    self.problem(label, "warning", wrong, args)
                # The line after the last line break, unless that break was passed over by
                # a comment or skipped branch that runs to the end: the reader counts only
                # the reads that find a character there, and leaves the position on the break.
                lines = len(LINE_BREAK.findall(self.data)) + 1
                uncounted = lines - 1 if self.data[-1:] in (b"\r", b"\n") else lines
                if label != "n" and parsed["lines"] not in (lines, uncounted):
                    self.problem(label, "statistics", f"{parsed['lines']} lines processed, "
                                 f"the file has {lines}", args)
                self.on_success(label, options, dirs, out, again, args, st)
        finally:
            if len(self.problems) > failed_before:
                st["failed"] += 1

    def wrong_missing_endifs(self, label, warnings):
        """What is wrong with the Missing $ENDIF warnings of a run that succeeded, or None:
        they name, newest first, the conditionals that the model leaves open at the end."""
        if label in KNOWN_SETS:
            # What stays open is not modelled: each warning names a place just after a
            # directive that opens a conditional, where the file is read as other compilers do.
            if not self.modelled(label):
                return None
            for w in warnings:
                data = self.data if w["file"] == self.path else read_bytes(w["file"])
                at = offset_of(data or b"", w["line"], w["col"])
                if not directive_before(data or b"", at, OPENING_DIRECTIVE):
                    return f"Missing $ENDIF at {w['line']}:{w['col']}, after no opening directive"
            return None
        if label not in CONDITIONAL_SETS | LINE_SETS:
            return f"{len(warnings)} Missing $ENDIF warnings without -c" if warnings else None
        if not self.modelled(label):
            return None
        _, error, open_at_end = self.model(label)
        if error:
            return None  # the invariant says that the run should have failed
        if len(warnings) != len(open_at_end):
            return (f"{len(warnings)} Missing $ENDIF warnings, and the rules leave "
                    f"{len(open_at_end)} conditionals open")
        for w, at in zip(warnings, open_at_end):
            place = offset_of(self.data, w["line"], w["col"]) if w["file"] == self.path else -1
            # Where the input ends, the reader's position may stay on its last character.
            if place != at and not (at == len(self.data) and place == at - 1):
                return (f"Missing $ENDIF at {w['line']}:{w['col']}, where the newest conditional "
                        "left open does not end its directive")
        return None

    def model(self, label):
        """model_run of the file for a conditional set, run once."""
        if label not in self.models:
            self.models[label] = model_run(label, self.data)
        return self.models[label]

    def modelled(self, label):
        """Whether the model answers for this file in this set."""
        if label not in FPC_SETS:
            return True
        if self.fpc_lexing is None:
            self.fpc_lexing = fpc_lexing_matters(self.data)
        return not self.fpc_lexing

    def wrong_malformed(self, label, options, w):
        """What is wrong with a Malformed conditional expression warning, or None: only a run
        that evaluates gives it, at the end of a $IF or $ELSEIF directive."""
        if "-e" not in (o[:2] for o in options):
            return "a warning for a condition that is not evaluated"
        data = self.data if w["file"] == self.path else read_bytes(w["file"].replace("\\", "/"))
        if data is None:
            return "file not readable"
        at = offset_of(data, w["line"], w["col"])
        opening = max(data.rfind(b"{$", 0, at + 1), data.rfind(b"(*$", 0, at + 1))
        if opening < 0 or not CONDITION_DIRECTIVE.match(data, opening):
            return "not at a $IF or $ELSEIF directive"
        return None

    def wrong_diverged(self, options, w):
        """What is wrong with a warning that a symbol may differ, or None: only a run that
        removes conditional directives gives it, just after a directive that tests a symbol."""
        if not any(o.startswith("-h") for o in options):
            return "a warning in a run that removes no conditional directive"
        data = self.data if w["file"] == self.path else read_bytes(w["file"].replace("\\", "/"))
        if data is None:
            return "file not readable"
        if not directive_before(data, offset_of(data, w["line"], w["col"]), TESTING_DIRECTIVE):
            return "not after a directive that tests a symbol"
        return None

    def same_results(self, pair):
        """What differs between the runs of a pair of SAME_RESULTS, or None."""
        first, second = (self.results.get(label) for label in pair)
        if not first or not second:
            return None
        for what in ("code", "error", "warnings", "output"):
            if first[what] != second[what]:
                return f"the {what} differs"
        return None

    def wrong_warning(self, w):
        m = ILLEGAL.match(w["message"])
        if not m:
            return "not an illegal character"
        data = self.data if w["file"] == self.path else read_bytes(w["file"].replace("\\", "/"))
        if data is None:
            return "file not readable"
        at = offset_of(data, w["line"], w["col"])
        code = int(m.group(2), 16)
        if not 0 <= at < len(data) or data[at] != code or ord(m.group(1)) != code:
            return "that character is not there"
        return None

    def on_error(self, label, error, run, args, st):
        rel_file = error["file"]
        if rel_file.startswith(self.cfg["root"] + "/"):
            rel_file = rel_file[len(self.cfg["root"]) + 1 :]
        self.errors.append({"set": label, "file": self.rel, "message": error["message"],
                            "where": f"{rel_file}:{error['line']}:{error['col']}"})
        index = match_expected(self.cfg["expected"], label, self.rel, error, run)
        if index is None:
            self.problem(label, "error", f"{error['message']} at {rel_file} "
                         f"{error['line']}:{error['col']}", args)
        else:
            st["expected"] += 1
            self.hits.append((label, index))

    def on_success(self, label, options, dirs, out, again, args, st):
        output = read_bytes(out)
        if output is None:
            self.problem(label, "output", "no output file", args)
            return
        self.results[label]["output"] = output
        st["ok"] += 1
        detail = self.invariant(label, output, dirs, st)
        if detail:
            self.problem(label, "invariant", detail, args)
        args2 = ["-o"] + options + [out, again]
        code, console, seconds = run_pasmill(self.cfg["exe"], args2, self.cfg["work"],
                                             self.cfg["timeout"])
        st["runs"] += 1
        st["bytes"] += len(output)
        st["seconds"] += seconds
        st["idempotent"] += 1
        if code != 0:
            tail = console.strip().splitlines()[-2:]
            self.problem(label, "idempotence", f"second run ended with {code}: {tail}", args)
        elif read_bytes(again) != output:
            self.problem(label, "idempotence", "second run changed the output", args)

    def invariant(self, label, output, dirs, st):
        """What is wrong with the output of a run that succeeded, or None. Counts in st the
        outputs compared with a text computed for them ("exact")."""
        if label == "plain":
            st["exact"] += 1
            if strip_blanks(output) != strip_blanks(self.data):
                return "more than blanks and line breaks changed"
        elif label in ("C", "C1"):
            comments = self.lexed_input().comments
            left = lex(output).comments
            st["exact"] += bool(comments)
            if label == "C" and left:
                return "a comment remains in the output"
            if label == "C1" and len(left) != min(1, len(comments)):
                return f"{len(left)} comments remain in the output"
            kept = without(self.data, comments if label == "C" else comments[1:])
            if strip_blanks(output) != strip_blanks(kept):
                return "the output is not the input less the comments removed"
        elif label == "n":
            lexed = self.lexed_input()
            end = lexed.implementation_end
            if end < 0:
                end = len(self.data)
            else:
                st["exact"] += 1
                keyword = self.data[end - len("implementation") : end]
                if lexed.is_unit and not output.endswith(keyword):
                    return "the output does not end with the implementation keyword"
            if strip_blanks(output) != strip_blanks(self.data[:end]):
                return "the output is not the input up to its implementation keyword"
        elif label in INCLUDE_SETS and self.modelled(label):
            expanded, why = expand_includes(self.data, self.run_cwd, dirs, self.run_in,
                                            label in FPC_SETS)
            if why:
                return f"the run succeeded, but {why}"
            st["exact"] += expanded != self.data
            if strip_blanks_but_between_words(output) != strip_blanks_but_between_words(expanded):
                return "the output is not the input with its include files put in"
        elif label in LINE_SETS:
            st["exact"] += 1
            return line_stable_problem(self.data, output)
        elif label in CONDITIONAL_SETS and self.modelled(label):
            kept, error, _ = self.model(label)
            if error:
                return f"the run succeeded where the rules give the error {error}"
            st["exact"] += 1
            if strip_blanks(output) != strip_blanks(kept):
                return "the output is not the text that the conditionals select"
        return None


def run_regressions(exe, folder, timeout):
    """Runs the small fixtures of faults the corpus found: each folder holds in.pas (with the
    files it includes) and pairs NAME.args (the options, on one line) and NAME.expected (the
    output); every run must end with exit code 0 and that output. Returns the failures."""
    failures, count = [], 0
    for case in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        source = os.path.join(folder, case)
        for args_file in sorted(f for f in os.listdir(source) if f.endswith(".args")):
            name = f"{case}/{args_file[:-5]}"
            with open(os.path.join(source, args_file), encoding="latin-1") as f:
                options = shlex.split(f.readline())
            expected = read_bytes(os.path.join(source, args_file[:-5] + ".expected"))
            with tempfile.TemporaryDirectory() as work:
                shutil.copytree(source, work, dirs_exist_ok=True)
                code, console, _ = run_pasmill(exe, ["-o"] + options + ["in.pas", "out.pas"], work,
                                               timeout)
                output = read_bytes(os.path.join(work, "out.pas"))
            count += 1
            if code != 0:
                failures.append(f"{name}: exit code {code}: {console.strip().splitlines()[-2:]}")
            elif output != expected:
                failures.append(f"{name}: output {output!r}, expected {expected!r}")
    return count, failures


# ---- -l: every line where it was ----------------------------------------------------------

LINE_SETS = {"l", "lD7"}
# The conditionals of the -l sets, for the warnings about those left open.
MODELS.update({
    "l": lambda: Conditionals(lambda s: True, remove_unknown=True),
    "lD7": MODELS["D7"],
})
# A directive of the output, which may run over several lines: a condition that stays may be
# written anew.
DIRECTIVE_IN_OUTPUT = re.compile(rb"\{\$[^}]*\}?|\(\*\$.*?(?:\*\)|\Z)", re.S)
NOT_LINE_ENDS = bytes(b for b in range(256) if b not in (10, 13))
DIRECTIVE_TO_BLANKS = bytes(b if b in (10, 13) else 32 for b in range(256))
FUZZ_CORPUS = os.path.normpath(os.path.join(HERE, "..", "tests", "fuzz", "corpus", "scanner"))
FOUND_FUZZ_CORPUS = os.path.normpath(os.path.join(HERE, "..", "build", "fuzz", "corpus", "scanner"))


def line_stable_problem(data, output):
    """What breaks the promise of -l in output, or None. The output has the input's line ends,
    byte for byte and in order, and as many lines; and each of its lines, less its blanks, is
    made of what stood on the same line of the input, in order (removals only take text out
    and put blanks in; the directives are left out, also where one runs over several lines,
    since a condition that stays may be written anew)."""
    if output.translate(None, NOT_LINE_ENDS) != data.translate(None, NOT_LINE_ENDS):
        return "the line ends are not those of the input"
    # The directives become blanks before the lines are compared; their line ends stay, and
    # stay apart.
    text = DIRECTIVE_IN_OUTPUT.sub(lambda m: m.group(0).translate(DIRECTIVE_TO_BLANKS), output)
    out_lines, in_lines = LINE_BREAK.split(text), LINE_BREAK.split(data)
    if len(out_lines) != len(in_lines):
        return f"{len(out_lines)} lines where the input has {len(in_lines)}"
    for number, (out_line, in_line) in enumerate(zip(out_lines, in_lines), 1):
        rest = iter(strip_blanks(in_line))
        if not all(c in rest for c in strip_blanks(out_line)):
            return f"line {number} holds text that did not stand on it"
    return None


def run_fuzz_corpus_lines(exe, timeout):
    """Runs the scanner's fuzz inputs (the seeds, and what the fuzz step found when it ran
    here) as Pascal files under the first -l set: each run ends with exit code 0 or 1, and a
    run that succeeds keeps every line where it was. Returns the count and the failures."""
    options = dict(OPTION_SETS)["l"]
    failures, count = [], 0
    with tempfile.TemporaryDirectory() as work:
        for folder in (FUZZ_CORPUS, FOUND_FUZZ_CORPUS):
            for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                data = read_bytes(os.path.join(folder, name))
                if data is None:
                    continue
                with open(os.path.join(work, "in.pas"), "wb") as f:
                    f.write(data)
                code, console, _ = run_pasmill(exe, ["-o"] + options + ["in.pas", "out.pas"],
                                               work, timeout)
                count += 1
                where = os.path.relpath(os.path.join(folder, name), os.path.join(HERE, ".."))
                if code not in (0, 1):
                    failures.append(f"{where}: exit code {code}: {console.strip()[-200:]!r}")
                elif code == 0:
                    problem = line_stable_problem(data, read_bytes(os.path.join(work, "out.pas")))
                    if problem:
                        failures.append(f"{where}: {problem}")
    return count, failures


FPC_LINE_UNITS = os.path.join(CORPUS_TESTS, "fpc-line-units.txt")
FPC_WARNING = re.compile(r"^(.*)\((\d+),\d+\) Warning: (.*)$", re.M)


def fpc_warnings(source, folder, work):
    """(compiled, [(line, message)] of fpc's warnings on the file source itself), with the
    original's folder for its include files and units."""
    units = tempfile.mkdtemp(dir=work)
    try:
        p = subprocess.run(["fpc", "-vw", "-Fi" + folder, "-Fu" + folder, "-FU" + units, source],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
    except subprocess.TimeoutExpired:
        return False, []
    finally:
        shutil.rmtree(units, ignore_errors=True)
    text = p.stdout.decode("latin-1")
    name = os.path.basename(source)
    return p.returncode == 0, [(int(m.group(2)), m.group(3)) for m in FPC_WARNING.finditer(text)
                               if os.path.basename(m.group(1)) == name]


def run_fpc_lines(exe, root, timeout):
    """For each unit of FPC_LINE_UNITS: fpc compiles the original and its output under
    -l -c -h -C -ri (with fpc's own symbols), and names the same lines in its warnings. Returns
    the count and the failures; None when fpc is not installed."""
    if not shutil.which("fpc"):
        return None
    with open(FPC_LINE_UNITS, encoding="latin-1") as f:
        units = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    options = ["-l", "-c", "-h", "-C", FPC_DEFINES]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for rel in units:
            source = os.path.join(root, rel)
            folder = os.path.dirname(source)
            out = os.path.join(work, os.path.basename(source))
            # The include files are read, so that the symbols they define count.
            args = ["-o"] + options + ["-ri", "-i" + folder, source, out]
            code, console, _ = run_pasmill(exe, args, work, timeout)
            if code != 0:
                failures.append(f"{rel}: pasmill ended with {code}: {console.strip()[-200:]!r}")
                continue
            compiled, before = fpc_warnings(source, folder, work)
            if not compiled:
                failures.append(f"{rel}: fpc does not compile the original")
                continue
            compiled, after = fpc_warnings(out, folder, work)
            if not compiled:
                failures.append(f"{rel}: fpc does not compile the output of -l")
            elif after != before:
                moved = sorted(set(after) ^ set(before))[:3]
                failures.append(f"{rel}: fpc warns at other lines: {moved}")
    return len(units), failures


WORKER = {}


def init_worker(cfg):
    cfg = dict(cfg)
    cfg["work"] = tempfile.mkdtemp(prefix="w", dir=cfg["tmp"])
    cfg["expected"] = load_expected(cfg["expected_path"])
    WORKER.update(cfg)


def check_file(rel):
    cfg = WORKER
    fc = FileCheck(cfg, rel)
    if fc.data is None:
        return {"rel": rel, "size": 0, "stats": {}, "hits": [], "errors": [],
                "problems": [{"set": "-", "file": rel, "kind": "read", "detail": "unreadable",
                              "command": ""}]}
    for label, options in OPTION_SETS:
        if label not in cfg["sets"]:
            continue
        if label in BUILD_INCLUDE_SETS:
            # Named in full, so that the second run finds them from its own folder, and the
            # file's folder last, where the second run's input is not.
            dirs = [os.path.join(cfg["root"], d) for d in fpc_include_dirs(cfg["root"], rel)]
            dirs.append(os.path.dirname(os.path.join(cfg["root"], rel)))
            fc.run(label, options + ["-i" + ";".join(dirs)], dirs, cfg["root"], rel)
        elif label in INCLUDE_SETS:
            # From the tree's top, as a user starts it: the lookup alone finds the include files.
            fc.run(label, options, [], cfg["root"], rel)
        else:
            fc.run(label, options, [])
    for pair in SAME_RESULTS:
        differ = fc.same_results(pair) if fc.modelled(pair[1]) else None
        if differ:
            fc.problem(pair[1], "same as " + pair[0], differ, [fc.rel])
    return {"rel": rel, "size": len(fc.data), "stats": fc.stats, "hits": fc.hits,
            "errors": fc.errors, "problems": fc.problems}


def corpus_files(root, pattern):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(EXTENSIONS):
                rel = os.path.relpath(os.path.join(folder, name), root)
                if not pattern or fnmatch.fnmatchcase(rel, pattern):
                    found.append(rel)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("pasmill", help="the built program")
    ap.add_argument("--root", default=DEFAULT_ROOT, help="the tree of sources")
    ap.add_argument("--expected", default=DEFAULT_EXPECTED, help="the list of expected errors")
    ap.add_argument("--regressions", default=DEFAULT_REGRESSIONS, help="the regression fixtures")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds per run")
    ap.add_argument("--sets", default=",".join(l for l, _ in OPTION_SETS))
    ap.add_argument("--files", help="only the files whose relative path matches this glob")
    ap.add_argument("--errors", help="write every scanner error met to this file")
    ap.add_argument("--show", type=int, default=40, help="failures to print")
    a = ap.parse_args()

    exe = os.path.abspath(a.pasmill)
    if not os.access(exe, os.X_OK):
        sys.exit(f"not an executable program: {a.pasmill}")
    root = os.path.abspath(a.root)
    sets = set(a.sets.split(","))
    unknown = sets - {l for l, _ in OPTION_SETS}
    if unknown:
        sys.exit(f"unknown option sets: {', '.join(sorted(unknown))}")
    expected = load_expected(a.expected)
    count, failures = run_regressions(exe, a.regressions, a.timeout)
    print(f"Regression fixtures: {count} runs, {len(failures)} failed")
    for f in failures:
        print(f"  {f}")
    fuzz_count, fuzz_failures = run_fuzz_corpus_lines(exe, a.timeout)
    print(f"Fuzz inputs under {' '.join(dict(OPTION_SETS)['l'])}: {fuzz_count} runs, "
          f"{len(fuzz_failures)} failed")
    for f in fuzz_failures:
        print(f"  {f}")
    failures += fuzz_failures
    fpc = run_fpc_lines(exe, root, a.timeout) if not a.files else (0, [])
    if fpc is None:
        print("Free Pascal line numbers: skipped, fpc is not installed")
    else:
        print(f"Free Pascal line numbers under -l: {fpc[0]} units, {len(fpc[1])} failed")
        for f in fpc[1]:
            print(f"  {f}")
        failures += fpc[1]
    files = corpus_files(root, a.files)
    if not files:
        sys.exit(f"no Pascal files under {root}")

    # Outputs are written over and over: a memory file system where there is one.
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    tmp = tempfile.mkdtemp(prefix="pasmill-corpus-", dir=shm)
    cfg = {"exe": exe, "root": root, "timeout": a.timeout, "sets": sets, "tmp": tmp,
           "expected_path": a.expected}
    started = time.monotonic()
    results = []
    try:
        with multiprocessing.Pool(a.jobs, initializer=init_worker, initargs=(cfg,)) as pool:
            for r in pool.imap_unordered(check_file, files, chunksize=4):
                results.append(r)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    wall = time.monotonic() - started

    totals = {}
    problems, errors, hits = [], [], set()
    for r in results:
        problems += r["problems"]
        errors += r["errors"]
        hits.update(i for _, i in r["hits"])
        for label, st in r["stats"].items():
            t = totals.setdefault(label, {})
            for k, v in st.items():
                t[k] = t.get(k, 0) + v
    size = sum(r["size"] for r in results)

    print(f"Corpus: {root}: {len(files)} files, {size} bytes; {a.jobs} jobs")
    head = f"{'set':<6} {'options':<30} {'runs':>7} {'bytes':>11} {'ok':>6} {'expected':>8} " \
           f"{'failed':>6} {'warnings':>8} {'exact':>6} {'idem':>6} {'run s':>7}"
    print(head)
    all_runs = all_bytes = all_failed = 0
    all_seconds = 0.0
    for label, options in OPTION_SETS:
        if label not in totals:
            continue
        t = totals[label]
        shown = SHOWN_OPTIONS.get(label) or " ".join(
            options + (["(from the top)"] if label in INCLUDE_SETS else [])) or "(none)"
        print(f"{label:<6} {shown:<30} {t['runs']:>7} {t['bytes']:>11} {t['ok']:>6} "
              f"{t['expected']:>8} {t['failed']:>6} {t['warnings']:>8} {t['exact']:>6} "
              f"{t['idempotent']:>6} {t['seconds']:>7.1f}")
        all_runs += t["runs"]
        all_bytes += t["bytes"]
        all_failed += t["failed"]
        all_seconds += t["seconds"]
    print(f"{'all':<6} {'':<30} {all_runs:>7} {all_bytes:>11} {'':>6} {'':>8} {all_failed:>6} "
          f"{'':>8} {'':>6} {'':>6} {all_seconds:>7.1f}")
    print(f"Time: {wall:.1f} s on the clock, {all_seconds:.1f} s in runs of pasmill")

    if a.errors:
        with open(a.errors, "w", encoding="latin-1") as f:
            for e in sorted(errors, key=lambda e: (e["file"], e["set"])):
                f.write(f"{e['set']} | {e['file']} | {e['message']} | {e['where']}\n")

    if not a.files and sets == {l for l, _ in OPTION_SETS}:
        for i, e in enumerate(expected):
            if i not in hits:
                print(f"Note: expected error never met: line {e['line']}: "
                      f"{' | '.join([','.join(e['sets']), e['path'], e['message']])}")

    if failures:
        print(f"FAILED: {len(failures)} regression fixtures")
    if problems:
        problems.sort(key=lambda p: (p["file"], p["set"]))
        print(f"FAILED: {len(problems)} problems")
        for p in problems[: a.show]:
            print(f"  [{p['set']}] {p['file']}: {p['kind']}: {p['detail']}\n      {p['command']}")
        if len(problems) > a.show:
            print(f"  ... and {len(problems) - a.show} more")
    if problems or failures:
        return 1
    print("Corpus check passed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
