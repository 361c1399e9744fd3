"""Reading the README the way the tests hold it to the program: its sections, code blocks and the
example commands with what they print."""
import os
import re
import shlex

import nettest_e2e as e2e

# A transcript line that stands for lines left out.
GAP = "..."


def sections(root=None):
    """The README's sections by their '## ' titles."""
    with open(os.path.join(root or e2e.source_root(), "README.md"), encoding="utf-8") as f:
        text = f.read()
    found = {}
    for part in re.split(r"^## ", text, flags=re.M)[1:]:
        title, _, body = part.partition("\n")
        found[title.strip()] = body
    return found


def code_blocks(body):
    """The indented code blocks of a section, each as its list of lines without the indent."""
    blocks, current = [], None
    for line in body.split("\n"):
        if line.startswith("    "):
            if current is None:
                current = []
                blocks.append(current)
            current.append(line[4:])
        elif line.strip() == "":
            if current is not None:
                current.append("")
        else:
            current = None
    for block in blocks:
        while block[-1] == "":
            block.pop()
    return blocks


def arguments(command):
    """The arguments after scripts/nettest in a command line, without its comment."""
    words = shlex.split(command.split("#", 1)[0])
    if words[0] != "scripts/nettest":
        raise AssertionError("not a nettest command: %r" % command)
    return tuple(words[1:])


def first_command(root=None):
    """The arguments of the README's first command, the one a new user runs first."""
    for block in code_blocks(sections(root)["The two commands"]):
        for line in block:
            if line.strip().startswith("scripts/nettest "):
                return arguments(line.strip())
    raise AssertionError("the README shows no scripts/nettest command")


def examples(root=None):
    """The README's example commands, in order, and the transcripts shown for them: what each
    prints, abridged, by its arguments."""
    blocks = code_blocks(sections(root)["Examples"])
    commands = [arguments(line) for line in blocks[0] if line.startswith("scripts/nettest ")]
    transcripts = {}
    for block in blocks[1:]:
        if block[0].startswith("$ scripts/nettest "):
            transcripts[arguments(block[0][2:])] = [l for l in block[1:] if l != ""]
    return commands, transcripts


def missing_from(shown, printed):
    """The first line of a transcript that is not printed after the ones before it, or None."""
    at = 0
    for line in shown:
        if line == GAP:
            continue
        try:
            at = printed.index(line, at) + 1
        except ValueError:
            return line
    return None
