#!/usr/bin/env python3
"""Lists the tests a CTest round did not run, each with its reason.

    skipped_tests.py TITLE JUNIT-FILE

JUNIT-FILE is what `ctest --output-junit` wrote. The reason of a GoogleTest
case is its GTEST_SKIP message; of any other test, the last line it printed
(with the rule that marked it skipped, such as its skip exit code).
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^.*:\d+: Skipped$")


def gtest_reason(output: str) -> str | None:
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if GTEST_SKIPPED.match(line):
            reason = []
            for text in lines[index + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                reason.append(text)
            return "\n".join(reason).strip()
    return None


def reason_of(case: ElementTree.Element) -> str:
    output = case.findtext("system-out") or ""
    reason = gtest_reason(output)
    if reason:
        return reason
    skipped = case.find("skipped")
    rule = skipped.get("message", "") if skipped is not None else case.get("status", "")
    last = next((line for line in reversed(output.splitlines()) if line.strip()), "")
    return f"{last.strip()} ({rule})" if last else rule or "no reason given"


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    title, junit = sys.argv[1:]
    try:
        cases = ElementTree.parse(junit).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"== skipped tests ({title}): cannot read {junit}: {error}")
        return 0
    skipped = [case for case in cases if case.get("status") in ("notrun", "disabled")]
    print(f"== skipped tests ({title}): {len(skipped) or 'none'}")
    for case in skipped:
        lines = reason_of(case).splitlines() or [""]
        print(f"  {case.get('name')}: {lines[0]}")
        for line in lines[1:]:
            print(f"    {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
