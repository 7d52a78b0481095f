"""The table of profile texts every reader of profiles runs, through
`vazezav-mic profile load`: each text is loaded or refused as the table
says, and a loaded one is saved back with the table's numbers.

usage: profile_texts.py VAZEZAV_MIC TABLE FOLDER"""

import json
import os
import re
import subprocess
import sys

mic, table, folder = sys.argv[1:4]
cases = json.load(open(table, encoding="utf-8"))["cases"]


def magnitudes(count):
    return " ".join(str(b) for b in range(count))


wrong = []
for index, case in enumerate(cases):
    path = os.path.join(folder, f"text-{index}.xml")
    with open(path, "w", encoding="utf-8", newline="") as file:
        file.write(case["text"].replace("{M512}", magnitudes(512)).replace("{M}", magnitudes(513)))
    loaded = subprocess.run([mic, "profile", "load", path], capture_output=True, text=True)
    if (loaded.returncode == 0) != (case["rate"] is not None):
        wrong.append(f"{case['what']}: {'loaded' if loaded.returncode == 0 else 'refused'} ({(loaded.stdout + loaded.stderr).strip()})")
        continue
    if loaded.returncode != 0:
        continue
    subprocess.run([mic, "profile", "save", path + ".saved"], check=True, capture_output=True)
    with open(path + ".saved", encoding="utf-8") as file:
        saved = re.search(r'sampleRate="([^"]*)" magnitudes="([^"]*)"', file.read())
    if float(saved[1]) != case["rate"] or saved[2] != magnitudes(513):
        wrong.append(f"{case['what']}: other numbers")

for line in wrong:
    print(line)
print(f"{len(cases)} profile texts, {len(wrong)} read otherwise than the table says")
sys.exit(1 if wrong else 0)
