#!/usr/bin/env python3
"""Checks the files that carry the programs onto a desktop and into a shell against the
programs themselves: every sub-command and option that trackmend-cli --help shows must
stand in the manual page and in the bash completion (under its sub-command); the desktop
entry and the metainfo must validate; the manual pages must format without warnings; the
package's version must be the project's, and its build dependencies must name every
development package that scripts/setup installs.

Usage: check_desktop_files.py SOURCE_DIR TRACKMEND_CLI"""
import os
import re
import shutil
import subprocess
import sys

source, cli = sys.argv[1], sys.argv[2]
failures = []


def fail(text):
    failures.append(text)


def read(*parts):
    with open(os.path.join(source, *parts), encoding="utf-8") as f:
        return f.read()


def cli_help(*command):
    env = dict(os.environ, LC_ALL="C", LC_MESSAGES="", LANG="")
    return subprocess.run([cli, *command, "--help"], capture_output=True, text=True, env=env,
                          check=True).stdout


def section(text, title):
    """The lines of a --help section ("Options:", "Subcommands:") up to the next blank line."""
    match = re.search(r"^" + title + r":\n((?:  .*\n?)*)", text, re.M)
    return match.group(1).splitlines() if match else []


def options(text):
    found = []
    for line in section(text, "Options"):
        names = line.split()[0]
        found += [n for n in names.split(",") if n.startswith("-")]
    return found


# The page's text without font changes and with plain hyphens.
man = re.sub(r"\\f[BIRP]", "", read("resources", "man", "trackmend-cli.1")).replace("\\-", "-")
completion = read("resources", "completion", "trackmend-cli")


def completion_options(command):
    """The option words the completion offers for a sub-command (the top level: "")."""
    if command == "":
        match = re.search(r'top_options="([^"]*)"', completion)
    else:
        match = re.search(r"^\s*" + re.escape(command) + r"\)\n\s*options=\"([^\"]*)\"", completion, re.M)
    return match.group(1).split() if match else []


top = cli_help()
commands = [line.split()[0] for line in section(top, "Subcommands")]
if not commands:
    fail("trackmend-cli --help lists no sub-commands")
command_list = re.search(r'commands="([^"]*)"', completion)
for command in commands:
    if not re.search(r"^\.B trackmend-cli " + re.escape(command), man, re.M):
        fail(f"the manual page has no synopsis for {command}")
    if not re.search(r"^\.B " + re.escape(command) + r"$", man, re.M):
        fail(f"the manual page's COMMANDS do not describe {command}")
    if not command_list or command not in command_list.group(1).split():
        fail(f"the completion does not offer the sub-command {command}")

for command in [""] + commands:
    shown = options(cli_help(*([command] if command else [])))
    offered = completion_options(command)
    for option in shown:
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", man):
            fail(f"the manual page lacks {command or 'trackmend-cli'} {option}")
        if option.startswith("--") and option not in offered:
            fail(f"the completion does not offer {option} for {command or 'trackmend-cli'}")

# The values of the options that take a fixed set of them.
for option, values in (("--format", ["1:1", "1:4"]), ("--lang", ["en", "de"])):
    match = re.search(r"^\s*" + re.escape(option) + r"\)\n\s*COMPREPLY=\(\$\(compgen -W \"([^\"]*)\"",
                      completion, re.M)
    if not match or sorted(match.group(1).split()) != sorted(values):
        fail(f"the completion does not offer the values {values} of {option}")

for tool, arguments in (("desktop-file-validate", ["resources/org.trackmend.Trackmend.desktop"]),
                        ("appstreamcli", ["validate", "--no-net", "resources/org.trackmend.Trackmend.metainfo.xml"])):
    if shutil.which(tool) is None:
        print(f"{tool} is not installed: not checked")
        continue
    run = subprocess.run([tool, *arguments], cwd=source, capture_output=True, text=True)
    if run.returncode != 0 or (tool == "desktop-file-validate" and run.stdout.strip()):
        fail(f"{tool} {' '.join(arguments)}:\n{run.stdout}{run.stderr}")

if shutil.which("man"):
    for page in ("trackmend.1", "trackmend-cli.1"):
        run = subprocess.run(["man", "--warnings", "-l", os.path.join(source, "resources", "man", page)],
                             capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        if run.returncode != 0 or run.stderr.strip():
            fail(f"man --warnings {page}:\n{run.stderr}")

project = re.search(r"project\(trackmend VERSION ([0-9.]+)", read("CMakeLists.txt"))
changelog = re.match(r"trackmend \(([^)]+)\)", read("debian", "changelog"))
if not project or not changelog or project.group(1) != changelog.group(1):
    fail("debian/changelog's version is not the project's")

control = read("debian", "control")
build_depends = re.search(r"^Build-Depends:(.*?)^\S", control, re.M | re.S).group(1)
named = {re.sub(r"\s*[(<].*", "", d).strip() for d in build_depends.split(",")}
packages = re.search(r"packages=\((.*?)\)", read("scripts", "setup"), re.S).group(1).split()
# Needed by the benchmarks and the fuzzing build only, which a package build leaves out.
not_for_the_package = {"libbenchmark-dev", "libclang-rt-16-dev"}
for package in packages:
    if package.endswith("-dev") and package not in named and package not in not_for_the_package:
        fail(f"debian/control's Build-Depends lack {package}, which scripts/setup installs")

for text in failures:
    print(text)
sys.exit(1 if failures else 0)
