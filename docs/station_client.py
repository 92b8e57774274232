#!/usr/bin/env python3
"""A line's test program driving a served Pagewright station, with Python's standard library alone.

Starts a batch of FILE on the PORTs given, follows the station's events until every port's instrument has
its outcome, reads each slot's result, stops the batch and ends with 0 when every instrument is updated,
1 when one is not, 2 when the station refuses.

    pagewright-station --serve 8080 &
    python3 station_client.py --token-file ~/.local/state/pagewright/station-token fw.fwu rack1 rack2
"""
import argparse
import http.client
import json
import sys
import time
import urllib.parse


def ask(url, method, path, token=None, body=None):
    """One request; the answer's status and its JSON."""
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    answer = connection.getresponse()
    status, text = answer.status, answer.read()
    connection.close()
    return status, json.loads(text)


def events(url, last_event_id):
    """The station's events after `last_event_id` as they come: each one's id and its dictionary."""
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    connection.request("GET", "/api/v1/events", headers={"Last-Event-ID": str(last_event_id)})
    stream = connection.getresponse()
    if stream.status != 200:
        raise RuntimeError("the event stream is refused: " + json.loads(stream.read())["reason"])
    event_id, kind, data = 0, "", ""
    for raw in stream:
        line = raw.decode("utf-8").rstrip("\r\n")
        if line.startswith("id: "):
            event_id = int(line[len("id: "):])
        elif line.startswith("event: "):
            kind = line[len("event: "):]
        elif line.startswith("data: "):
            data = line[len("data: "):]
        elif line == "" and data:
            if kind == "missed":
                print("missed events:", json.loads(data)["reason"], file=sys.stderr)
            else:
                yield event_id, json.loads(data)
            kind, data = "", ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", default="http://127.0.0.1:8080")
    parser.add_argument("--token-file", required=True)
    parser.add_argument("file")
    parser.add_argument("ports", nargs="+")
    options = parser.parse_args()
    url = urllib.parse.urlsplit(options.url)
    with open(options.token_file, encoding="utf-8") as token_file:
        token = token_file.readline().strip()

    # The stream is opened at the state's last event before the batch starts, so that none is missed.
    status, state = ask(url, "GET", "/api/v1/station")
    stream = events(url, state["last_event_id"])
    status, answer = ask(url, "POST", "/api/v1/batch", token,
                         {"file": options.file, "ports": options.ports, "hardware_check": True,
                          "software_check": True})
    if status != 200:
        print("the batch is refused:", answer["reason"], file=sys.stderr)
        return 2
    print("batch", answer["station_run"], "started")

    ended = set()
    last_id = 0
    for last_id, event in stream:
        if event["event"] == "run_started":
            print(event["slot"] + ": run started, hardware " + event["hardware"] + ", software " + event["software"])
        elif event["event"] in ("outcome", "slot_ended"):
            ended.add(event["slot"])
            if len(ended) == len(options.ports):
                break

    # The state tells which events it holds already: read it until it holds the last one followed.
    status, state = ask(url, "GET", "/api/v1/station")
    while state["last_event_id"] < last_id:
        time.sleep(0.1)
        status, state = ask(url, "GET", "/api/v1/station")
    updated = True
    for slot in state["slots"]:
        print(slot["slot"] + ": " + slot.get("last_outcome", slot["state"]))
        updated = updated and slot.get("last_complete", False)
    ask(url, "POST", "/api/v1/stop", token, {})
    return 0 if updated else 1


if __name__ == "__main__":
    sys.exit(main())
