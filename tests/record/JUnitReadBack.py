# pagewright-record's JUnit export read back by a JUnit reader, as a build server reads it: one test case
# per run of the record, a failure for each run that was not complete, with its cause as the message.
# Usage: JUnitReadBack.py PAGEWRIGHT-RECORD RECORD.csv
import json
import subprocess
import sys

from junitparser import Failure, JUnitXml

tool, record = sys.argv[1], sys.argv[2]
xml_text = subprocess.run([tool, "--record", record, "export", "--junit"], check=True,
                          capture_output=True).stdout
json_lines = subprocess.run([tool, "--record", record, "export", "--json"], check=True,
                           capture_output=True, text=True).stdout.splitlines()
runs = [json.loads(line) for line in json_lines]

xml = JUnitXml.fromstring(xml_text)
cases = [case for suite in xml for case in suite]
failed = [case for case in cases if any(isinstance(r, Failure) for r in case.result)]
incomplete = [run for run in runs if run["outcome"] == "incomplete"]
problems = []
if len(cases) != len(runs) or xml.tests != len(runs):
    problems.append(f"{len(cases)} test cases ({xml.tests} counted) for {len(runs)} runs")
if len(failed) != len(incomplete) or xml.failures != len(incomplete):
    problems.append(f"{len(failed)} failures ({xml.failures} counted) for {len(incomplete)} incomplete runs")
for case, run in zip(failed, incomplete):
    if not case.name.endswith(run["run_id"] or "") or case.result[0].message != "incomplete: " + run["cause"]:
        problems.append(f"failure {case.name!r} {case.result[0].message!r} is not run {run['run_id']}")
print(f"{len(cases)} test cases, {len(failed)} failures")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
