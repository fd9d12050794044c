"""Makes a test copy of the program's folder (see program.py) for tests that
run the program's code in their own process.

  make_program_folder.py ROOT --settings JSON [--mock-port N] [--without-sdk]

JSON maps settings keys to values; the two key values are given in plain text
and stored in their encrypted form.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ["CORVANE_SOURCE_DIR"], "tests"))
sys.path.insert(0, os.path.dirname(__file__))

from program import ProgramFolder, encrypt_key_text  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--mock-port", type=int)
    parser.add_argument("--without-sdk", action="store_true")
    args = parser.parse_args()
    folder = ProgramFolder(args.root, with_sdk=not args.without_sdk)
    if args.mock_port:
        folder.point_sdk_at(args.mock_port)
    values = json.loads(args.settings)
    for key in ("AccessKeyId", "AccessKeySecret"):
        if key in values:
            values[key] = encrypt_key_text(values[key])
    folder.write_settings(values)


if __name__ == "__main__":
    main()
