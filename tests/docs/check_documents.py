#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Holds the documents to the tree they describe.

docs/ARCHITECTURE.md (and the README files for the first point):
- every path in backticks that names a file or folder of the tree exists (in a row of the folder table
  also relative to that row's folders; a path without extension may name a class's .h/.cpp pair);
- every name in the folder table's third column that stands for itself (outside parentheses) is a
  header or a declaration under the folder of its row, and every name in parentheses there occurs
  under that folder (or a folder named in the same cell); the library in the second column is made by
  that folder's CMakeLists.txt;
- `Class::member` names a member declared with that class, and `name` (`path`) or `name` of, in or
  under `path` a name declared in that file or folder;
- every other code name in backticks (one with an upper-case letter, an underscore, `::` or `()`; of
  the all-capital ones only the program's own LUMETRA_ variables) still occurs somewhere in the code,
  build or packaging files.
The waits that README.md and the manual page tell users in seconds are the ones of the constants
that make them (the times are written once in the code; the user's documents say them in words).
Every document and source of the tree: none speaks of an outside document and its numbered parts, or
of what was "specified" (in sources, string literals are left out: the tool's own messages are quoted
there).

    check_documents.py SOURCE_DIR
Prints each problem and ends with 1, else prints a summary and ends with 0.
"""
import os
import re
import subprocess
import sys

ARCHITECTURE = "docs/ARCHITECTURE.md"
# Documents whose paths in backticks must exist as well.
GUIDES = ["README.md", "bench/README.md", "tests/emulator/README.md"]
THIS_FILE = "tests/docs/check_documents.py"
# Licence texts are carried word for word.
LICENCE_TEXTS = {"LICENSE", "packaging/linux/copyright"}
# Recorded tool output, fuzz inputs and dictionaries are data, not words of the project.
DATA_FOLDERS = ("fuzz/seeds/", "fuzz/regressions/", "fuzz/dict/", "tests/dfu/progress/")
BINARY_EXTENSIONS = {".png", ".jpg", ".bin", ".dfu", ".otf", ".ttf", ".ico", ".exe", ".so"}
# A bare file name with one of these endings is looked for anywhere in the tree.
FILE_EXTENSIONS = {".h", ".cpp", ".c", ".in", ".sh", ".py", ".cmake", ".md", ".json", ".nsi", ".svg",
                   ".rules", ".desktop", ".xml", ".supp", ".qrc", ".dict"}
CODE_EXTENSIONS = {".h", ".cpp", ".c", ".in", ".sh", ".py", ".cmake", ".nsi", ".rules", ".supp", ".qrc"}
CODE_NAMES = {"CMakeLists.txt", "postinst", "postrm", "run"}
# Words a declaration cannot start with: these lines use a name, they do not declare it.
NOT_A_TYPE = {"return", "else", "emit", "Q_EMIT", "delete", "new", "case", "throw", "goto", "if", "while",
              "for", "switch", "using", "typedef", "sizeof", "not", "and", "or"}

IDENTIFIER = r"[A-Za-z_][A-Za-z0-9_]*"
CODE_NAME = re.compile(rf"^({IDENTIFIER}(?:::{IDENTIFIER})*)(?:\(({IDENTIFIER})?\))?$")
WORDING = [
    (re.compile(r"\b[Tt]he Parts?\b"), "speaks of an outside document's Part"),
    (re.compile(r"\bPart's\b"), "speaks of an outside document's Part"),
    (re.compile(r"\bParts? \d+(\.\d+)?\b"), "names a numbered Part of an outside document"),
    (re.compile(r"\bspecified\b", re.IGNORECASE), "says what was specified"),
    (re.compile(r"\bthe spec(?:ification)\b", re.IGNORECASE), "names an outside document"),
]


def tree_files(root):
    """Every file of the source tree, as a path relative to it: in a git checkout the files git knows or
    would add (nothing it ignores, such as build trees and fuzz corpora), else every file outside build
    trees and hidden folders."""
    if os.path.exists(os.path.join(root, ".git")):
        command = ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"]
        try:
            listed = subprocess.run(command, capture_output=True, check=True).stdout.decode("utf-8").split("\0")
            return sorted(f for f in listed if f and os.path.isfile(os.path.join(root, f)))
        except (OSError, subprocess.CalledProcessError, UnicodeDecodeError):
            pass  # no git here: the folders are walked
    files = []
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        subfolders[:] = sorted(
            s for s in subfolders
            if not s.startswith(".") and s != "__pycache__"
            and not (relative == "." and s.startswith("build"))
            and not os.path.exists(os.path.join(folder, s, "CMakeCache.txt")))
        for name in sorted(names):
            path = os.path.normpath(os.path.join(relative, name))
            files.append(path.replace(os.sep, "/"))
    return files


def read_text(root, path):
    if os.path.splitext(path)[1] in BINARY_EXTENSIONS:
        return None
    try:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
    except (UnicodeDecodeError, OSError):
        return None
    return None if "\0" in text else text


def is_code(path):
    name = os.path.basename(path)
    return os.path.splitext(name)[1] in CODE_EXTENSIONS or name in CODE_NAMES


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = tree_files(root)
        self.folders = {"/".join(f.split("/")[:i]) + "/" for f in self.files for i in range(1, f.count("/") + 1)}
        self.by_name = {}
        for f in self.files:
            self.by_name.setdefault(os.path.basename(f), []).append(f)
        self.texts = {}
        for f in self.files:
            text = read_text(root, f)
            if text is not None:
                self.texts[f] = text
        # The words of everything but the prose documents.
        self.code_words = set()
        for f, text in self.texts.items():
            if f != THIS_FILE and not f.endswith(".md"):
                self.code_words.update(re.findall(IDENTIFIER, text))

    def exists(self, path):
        return path in self.files or path in self.folders or path + "/" in self.folders

    def under(self, folder):
        return [f for f in self.files if f.startswith(folder) and f in self.texts]

    def sources(self):
        return [f for f in self.files if f.startswith(("software/", "tests/", "bench/", "tools/", "fuzz/"))
                and os.path.splitext(f)[1] in (".h", ".cpp") and f in self.texts]


def declares(text, name):
    """Whether C++ text declares `name`: a class, struct, enum, namespace, enumerator, function or variable."""
    kind = r"(?:class|struct|union|namespace|enum(?:[ \t]+class|[ \t]+struct)?)"
    if re.search(rf"\b{kind}[ \t]+{name}\b(?!\s*;)", text):
        return True
    if re.search(rf"(?:^|[{{,])\s*{name}\s*(?:=[^=]|,|}}|$)", text, re.MULTILINE):
        return True  # an enumerator
    if re.search(rf"^\s*(?:using\s+{name}\s*=|#\s*define\s+{name}\b|(?:explicit\s+)?{name}\s*\()", text,
                 re.MULTILINE):
        return True  # an alias, a macro, a constructor
    qualifiers = (r"(?:(?:static|inline|extern|constexpr|const|virtual|explicit|friend|Q_INVOKABLE|unsigned|signed"
                  r"|mutable)\s+)*")
    pattern = re.compile(
        rf"^\s*{qualifiers}({IDENTIFIER}(?:::{IDENTIFIER})*)(?:<[^()]*>)?(?:\s+const)?[\s*&]+"
        rf"(?:{IDENTIFIER}::)*{name}\s*(?:\(|=|;|{{|\[|$)", re.MULTILINE)
    return any(m.group(1) not in NOT_A_TYPE for m in pattern.finditer(text))


def declared_in_folder(tree, name, folder):
    for f in tree.under(folder):
        if os.path.splitext(os.path.basename(f))[0] == name and f.endswith((".h", ".cpp")):
            return True
        if f.endswith((".h", ".cpp", ".h.in")) and declares(tree.texts[f], name):
            return True
    return False


def occurs_in_folder(tree, name, folder):
    return any(re.search(rf"\b{name}\b", tree.texts[f]) for f in tree.under(folder))


def pair(tree, path):
    """A source file with its header or implementation beside it."""
    stem = os.path.splitext(path)[0]
    return [p for p in dict.fromkeys((stem + ".h", stem + ".cpp", path)) if p in tree.texts]


def class_files(tree, name):
    """The files that declare the class or namespace `name`, each with its pair."""
    found = []
    for f in tree.sources():
        if f.endswith(".h") and re.search(rf"\b(?:class|struct|namespace)[ \t]+{name}\b(?!\s*;)", tree.texts[f]):
            found += pair(tree, f)
    return found


def is_toolkit_name(name):
    return bool(re.match(r"^Q[A-Z]|^Qt\d?$", name))


def backticked(text):
    return re.findall(r"`([^`\n]+)`", text)


def check_path(tree, token, bases):
    """None when `token` is no path of the tree or exists; else the problem."""
    if re.search(r"[\s<>*$\\]", token) or token.startswith(("/", "~", ":", "-", ".", "build")):
        return None
    extension = os.path.splitext(token.rstrip("/"))[1]
    if "/" not in token:
        if extension not in FILE_EXTENSIONS and token != "CMakeLists.txt":
            return None
        return None if token in tree.by_name else f"`{token}`: no file of that name in the tree"
    candidates = [token] + [base + token for base in bases]
    for candidate in candidates:
        if tree.exists(candidate):
            return None
        if not extension and not candidate.endswith("/") and any(
                tree.exists(candidate + e) for e in (".h", ".cpp")):
            return None
    return f"`{token}`: no such file or folder in the tree"


def check_code_name(tree, token):
    m = CODE_NAME.match(token)
    if not m:
        return []
    name, argument = m.group(1), m.group(2)
    plain = "(" not in token and "::" not in name
    if plain and (name.islower() and "_" not in name):
        return []  # an ordinary word, or a system call named in passing
    if plain and name.isupper() and not name.startswith("LUMETRA_"):
        return []  # a signal, a system constant or the toolkit's environment variable, not the program's own
    problems = []
    for word in name.split("::") + ([argument] if argument else []):
        if word not in tree.code_words:
            problems.append(f"`{token}`: `{word}` occurs nowhere in the code")
    if problems or "::" not in name:
        return problems
    parts = name.split("::")
    if is_toolkit_name(parts[0]):
        return []
    files = class_files(tree, parts[0])
    if not files:
        return [f"`{token}`: no class or namespace `{parts[0]}` is declared"]
    text = "\n".join(tree.texts[f] for f in files)
    for member in parts[1:]:
        if not declares(text, member):
            problems.append(f"`{token}`: `{member}` is not declared with `{parts[0]}` ({', '.join(files)})")
    return problems


def check_attributions(tree, text):
    """`name` (`path`), or `name` of, in or under `path`: the name is declared in that C++ file (with its
    pair) or under that folder."""
    problems = []
    pairs = re.findall(r"`([^`\n]+)`\s+\(`([^`\n]+)`\)", text)
    pairs += re.findall(r"`([^`\n]+)`\s+(?:of|in|under)\s+`([^`\n]+)`", text)
    for name, path in pairs:
        m = CODE_NAME.match(name)
        if not m or check_path(tree, path, []) is not None or not path.endswith(("/", ".h", ".cpp")):
            continue
        last = m.group(1).split("::")[-1]
        if path.endswith("/"):
            if not declared_in_folder(tree, last, path):
                problems.append(f"`{name}` is not declared under `{path}`")
            continue
        files = tree.by_name.get(path, []) if "/" not in path else [path]
        texts = [tree.texts[p] for f in files for p in pair(tree, f)]
        if not any(declares(t, last) or re.search(rf"\b{m.group(1)}\s*\(", t) for t in texts):
            problems.append(f"`{name}` is not declared or defined in `{path}`")
    return problems


def split_row(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def top_level_names(cell):
    """The backticked names of a cell outside parentheses, and those inside."""
    outside, inside, depth = [], [], 0
    for piece in re.split(r"(`[^`]*`|[()])", cell):
        if piece == "(":
            depth += 1
        elif piece == ")":
            depth = max(0, depth - 1)
        elif piece.startswith("`") and piece.endswith("`") and len(piece) > 1:
            (inside if depth else outside).append(piece[1:-1])
    return outside, inside


def check_folder_table(tree, lines):
    problems = []
    rows = [l for l in lines if l.startswith("| `")]
    if not rows:
        return ["the folder table (rows starting with | `folder/`) is missing"]
    for line in rows:
        cells = split_row(line)
        if len(cells) < 3:
            continue
        folders = backticked(cells[0])
        for folder in folders:
            if not tree.exists(folder):
                problems.append(f"folder table: `{folder}` does not exist")
        libraries = backticked(cells[1])
        for library in libraries:
            made = any(re.search(rf"add_library\(\s*{library}\b", tree.texts.get(folder + "CMakeLists.txt", ""))
                       for folder in folders)
            if not made:
                problems.append(f"folder table: no add_library({library}) in {' or '.join(folders)}CMakeLists.txt")
        code_folders = [f for f in folders if f.startswith("software/") and tree.exists(f)]
        for token in backticked(cells[2]):
            problem = check_path(tree, token, folders)
            if problem:
                problems.append(f"folder table, {cells[0]}: {problem}")
        if not code_folders:
            continue
        # A name in parentheses may be one that the row's folder uses from another folder named in the cell.
        named_folders = code_folders + [t for t in backticked(cells[2]) if t.startswith("software/")]
        outside, inside = top_level_names(cells[2])
        for token, attributed in [(t, True) for t in outside] + [(t, False) for t in inside]:
            m = CODE_NAME.match(token)
            if not m or "::" in m.group(1):
                continue
            name = m.group(1)
            if any(declared_in_folder(tree, name, f) for f in code_folders):
                continue
            if attributed:
                problems.append(f"folder table, {cells[0]}: `{name}` is neither a header nor declared there")
            elif not any(occurs_in_folder(tree, name, f) for f in named_folders):
                problems.append(f"folder table, {cells[0]}: `{name}` occurs nowhere there")
    return problems


def check_architecture(tree):
    text = tree.texts.get(ARCHITECTURE)
    if text is None:
        return [f"{ARCHITECTURE} is missing"]
    lines = text.splitlines()
    problems = check_folder_table(tree, lines)
    table_rows = {l for l in lines if l.startswith("| `")}
    for number, line in enumerate(lines, 1):
        if line in table_rows:
            continue
        for token in backticked(line):
            problem = check_path(tree, token, [])
            if problem:
                problems.append(f"line {number}: {problem}")
    for token in sorted(set(backticked(text))):
        problems += check_code_name(tree, token)
    problems += check_attributions(tree, text)
    return [f"{ARCHITECTURE}: {p}" for p in problems]


def check_guides(tree):
    problems = []
    for guide in GUIDES:
        text = tree.texts.get(guide)
        if text is None:
            problems.append(f"{guide} is missing")
            continue
        for number, line in enumerate(text.splitlines(), 1):
            for token in backticked(line):
                problem = check_path(tree, token, [])
                if problem:
                    problems.append(f"{guide}:{number}: {problem}")
    return problems


# Each wait the user is told of: the constant that makes it (declared in that file as "name = <ms>;"),
# and the phrases of the user's documents that tell it, with {} for its seconds.
MANUAL_PAGE = "packaging/linux/lumetra-upgrade.1"
TOLD_WAITS = [
    ("software/flow/SM_B.h", "restartOverdueMs", [
        ("README.md", "the board stayed away for {} s after the download"),
    ]),
    ("software/flow/SM_B.h", "returnGiveUpMs", [
        ("README.md", "did not come back within {} s"),
        ("README.md", "A device that has not come back {} s after its download"),
        (MANUAL_PAGE, "(at most {} seconds)"),
        (MANUAL_PAGE, "has not come back within {} seconds"),
    ]),
    ("software/app/CloseGuard.h", "resultInViewMs", [
        ("README.md", "this stays {} s before the window closes"),
        ("README.md", "after the result has been in view for {} s"),
        ("README.md", "for {} s before it goes"),
        (MANUAL_PAGE, "for {} seconds before the window closes"),
    ]),
]


def check_told_waits(tree):
    problems = []
    for source, name, phrases in TOLD_WAITS:
        found = re.search(rf"\b{name}\s*=\s*(\d+)\s*;", tree.texts.get(source, ""))
        if not found:
            problems.append(f"{source}: no `{name} = <ms>;`")
            continue
        milliseconds = int(found.group(1))
        seconds = f"{milliseconds // 1000}" if milliseconds % 1000 == 0 else f"{milliseconds / 1000:g}"
        for document, phrase in phrases:
            # Across line breaks, as the documents are wrapped.
            text = " ".join(tree.texts.get(document, "").split())
            if phrase.format(seconds) not in text:
                problems.append(f"{document}: does not say \"{phrase.format(seconds)}\" ({name} in {source})")
    return problems


def without_strings(line):
    return re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)


def check_wording(tree):
    problems = []
    for path, text in sorted(tree.texts.items()):
        if path in LICENCE_TEXTS or path == THIS_FILE or path.startswith(DATA_FOLDERS):
            continue
        code = is_code(path)
        for number, line in enumerate(text.splitlines(), 1):
            for pattern, what in WORDING:
                looked_at = without_strings(line) if code and "specif" in pattern.pattern else line
                if pattern.search(looked_at):
                    problems.append(f"{path}:{number}: {what}: {line.strip()}")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tree = Tree(sys.argv[1])
    problems = check_architecture(tree) + check_guides(tree) + check_wording(tree) + check_told_waits(tree)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{ARCHITECTURE} and {', '.join(GUIDES)} hold to the tree; {len(tree.texts)} files are free of "
          "outside references")
    return 0


if __name__ == "__main__":
    sys.exit(main())
