#!/usr/bin/python3
# Checks replies the device gave against docs/api/openapi.yaml:
#   openapi_check.py OPENAPI REPLIES
# REPLIES holds one JSON object a line: {"method", "path" (without the query), "status", "body"}.
# Each reply's path and method must be described, its status listed, and a JSON body must match
# the status's schema. Prints one line per fault; the exit status is the number of faults (max 100).
import json
import re
import sys

import jsonschema
import yaml

document = yaml.safe_load(open(sys.argv[1]))
templates = [(re.compile("^" + re.sub(r"\{[^}]+\}", "[^/]+", path) + "$"), path) for path in document["paths"]]


def resolve(item):
    while isinstance(item, dict) and "$ref" in item:
        target = document
        for part in item["$ref"].lstrip("#/").split("/"):
            target = target[part]
        item = target
    return item


faults = []
for line in open(sys.argv[2]):
    reply = json.loads(line)
    where = f'{reply["method"]} {reply["path"]} {reply["status"]}'
    path = next((template for pattern, template in templates if pattern.match(reply["path"])), None)
    if path is None:
        faults.append(f"{where}: no such path in the description")
        continue
    operation = document["paths"][path].get(reply["method"].lower())
    if operation is None and reply["status"] == 405 and reply["body"] == '{"error":"Method Not Allowed"}\n':
        continue  # every method a route does not describe is refused so
    if operation is None:
        faults.append(f"{where}: method not described")
        continue
    answer = operation["responses"].get(str(reply["status"]))
    if answer is None:
        faults.append(f"{where}: status not described")
        continue
    schema = resolve(answer).get("content", {}).get("application/json", {}).get("schema")
    if schema is None:
        continue
    try:
        body = json.loads(reply["body"])
    except ValueError:
        faults.append(f"{where}: the body is no JSON: {reply['body'][:80]!r}")
        continue
    validator = jsonschema.Draft4Validator(schema, resolver=jsonschema.RefResolver("", document))
    for error in validator.iter_errors(body):
        faults.append(f"{where}: {error.message}")
for fault in faults:
    print(fault)
sys.exit(min(len(faults), 100))
