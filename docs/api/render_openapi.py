#!/usr/bin/python3
# Writes README.md, the readable form of openapi.yaml: one section per path, a line per method
# with its parameters, body and answers.   render_openapi.py [openapi.yaml] [README.md]
import os
import sys

import yaml

here = os.path.dirname(os.path.abspath(__file__))
source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "openapi.yaml")
target = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "README.md")
document = yaml.safe_load(open(source))


def resolve(item):
    while isinstance(item, dict) and "$ref" in item:
        target_item = document
        for part in item["$ref"].lstrip("#/").split("/"):
            target_item = target_item[part]
        item = {**target_item, **{k: v for k, v in item.items() if k != "$ref"}}
    return item


def schema_name(schema):
    if "$ref" in schema:
        return "`" + schema["$ref"].split("/")[-1] + "`"
    if schema.get("type") == "object" and "properties" in schema:
        return "{" + ", ".join(f'"{name}"' for name in schema["properties"]) + "}"
    return schema.get("type", "")


lines = ["# " + document["info"]["title"] + " " + document["info"]["version"], "",
         "Written by `render_openapi.py` from `openapi.yaml`; edit that file, then run the script.", "",
         document["info"]["description"].strip(), ""]
for path, item in document["paths"].items():
    lines += [f"## `{path}`", ""]
    shared = item.get("parameters", [])
    for method in ("get", "post", "put", "delete"):
        operation = item.get(method)
        if operation is None:
            continue
        lines.append(f"**{method.upper()}** {operation.get('summary', '')}")
        lines.append("")
        if operation.get("description"):
            lines += [operation["description"].strip(), ""]
        for parameter in shared + operation.get("parameters", []):
            schema = parameter.get("schema", {})
            allowed = " (" + ", ".join(map(str, schema["enum"])) + ")" if "enum" in schema else ""
            text = parameter.get("description", "").strip().replace("\n", " ")
            lines.append(f"- {parameter['in']} `{parameter['name']}`{allowed}{': ' + text if text else ''}")
        if "requestBody" in operation:
            body = operation["requestBody"]
            schema = body["content"]["application/json"]["schema"]
            lines.append(f"- body: {schema_name(schema)}{' — ' + body['description'] if 'description' in body else ''}")
        for status, answer in operation["responses"].items():
            answer = resolve(answer)
            schema = answer.get("content", {}).get("application/json", {}).get("schema")
            shown = f" {schema_name(schema)}" if schema and status.startswith("2") else ""
            lines.append(f"- {status}: {answer.get('description', '')}{shown}")
        lines.append("")
lines += ["## Schemas", ""]
for name, schema in document["components"]["schemas"].items():
    properties = schema.get("properties", {})
    fields = ", ".join(f"`{key}` ({value.get('type', schema_name(value))})" for key, value in properties.items())
    lines += [f"- `{name}`: {fields}", ""]
open(target, "w").write("\n".join(lines).rstrip() + "\n")
