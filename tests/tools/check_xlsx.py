#!/usr/bin/python3
"""Checks an exported history workbook against a description of what it must hold.

    check_xlsx.py WORKBOOK EXPECTED.json

EXPECTED.json:
  {"sheets": ["Chiamate", "Riepilogo"],
   "sheet": {"Chiamate": {
       "widths": {"A": 17, ...},          # each stored width w' must satisfy w <= w' < w + 1
       "freeze": "A2", "autofilter": "A1:H3",
       "header_row": 1,                   # bold white text on 0F766E, centred, in every used column
       "cells": {"A2": {"date": "2023-11-14 22:13:20", "fmt": "dd/mm/yyyy hh:mm"},
                 "F2": {"serial": 0.0431, "fmt": "[h]:mm:ss"},   # compared with the raw <v>
                 "D2": {"s": "text"} | {"s_len": 32767}, "B2": {"bold": true},
                 "H3": {"empty": true}}}},   # an empty text leaves its cell empty
   "shown": {"Chiamate": {"F2": "1:02:05", ...}}}   # as LibreOffice shows them

The workbook is read with openpyxl and its sheet XML; "shown" converts it with a headless
LibreOffice (private profile, bounded in time) to one CSV per sheet with the texts as shown.
Every text must be a string cell and no cell may hold a formula. Exits 1 listing every problem.
"""

import csv
import datetime
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

from openpyxl import load_workbook
from openpyxl.utils.cell import coordinate_from_string, column_index_from_string

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
LIBREOFFICE_SECONDS = 120

problems = []


def fail(message):
    problems.append(message)


def sheet_xml(path):
    """Sheet name -> (raw values by cell reference, whether any cell holds a formula)."""
    out = {}
    with zipfile.ZipFile(path) as z:
        book = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels.iter(PKG_REL + "Relationship")}
        for sheet in book.iter(MAIN + "sheet"):
            target = targets[sheet.get(REL + "id")].lstrip("/")
            if not target.startswith("xl/"):
                target = "xl/" + target
            root = ET.fromstring(z.read(target))
            values = {}
            formula = False
            for c in root.iter(MAIN + "c"):
                if c.find(MAIN + "f") is not None or c.get("t") in ("str", "e"):
                    formula = True
                v = c.find(MAIN + "v")
                if v is not None:
                    values[c.get("r")] = v.text
            out[sheet.get("name")] = (values, formula)
    return out


def serial_of(text):
    when = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    return (when - datetime.datetime(1899, 12, 30)).total_seconds() / 86400


def close(a, b):
    return abs(a - b) < 1e-9


def check_header(ws, row):
    for cell in ws[row]:
        if cell.value is None:
            continue
        where = f"{ws.title}!{cell.coordinate}"
        if not cell.font.b:
            fail(f"{where}: header not bold")
        if (cell.font.color is None or cell.font.color.rgb or "").upper()[-6:] != "FFFFFF":
            fail(f"{where}: header font colour {cell.font.color.rgb if cell.font.color else None}")
        fill = cell.fill
        if fill.fill_type != "solid" or (fill.fgColor.rgb or "").upper()[-6:] != "0F766E":
            fail(f"{where}: header fill {fill.fill_type} {fill.fgColor.rgb}")
        if cell.alignment.horizontal != "center":
            fail(f"{where}: header alignment {cell.alignment.horizontal}")


def excel_text(value):
    """A string cell's text as a spreadsheet shows it: _xHHHH_ stands for that character."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), value)


def check_cell(ws, raw, ref, spec):
    cell = ws[ref]
    where = f"{ws.title}!{ref}"
    if spec.get("empty"):
        if cell.value is not None:
            fail(f"{where}: expected empty, found {cell.value!r}")
        return
    if "s" in spec or "s_len" in spec:
        if cell.data_type != "s" or not isinstance(cell.value, str):
            fail(f"{where}: expected a string cell, found type {cell.data_type} {cell.value!r}")
        elif "s" in spec and excel_text(cell.value) != spec["s"]:
            fail(f"{where}: expected {spec['s']!r}, found {cell.value!r}")
        elif "s_len" in spec and len(excel_text(cell.value)) != spec["s_len"]:
            fail(f"{where}: expected {spec['s_len']} characters, found {len(excel_text(cell.value))}")
    if "date" in spec:
        if not isinstance(cell.value, datetime.datetime):
            fail(f"{where}: expected a date, found {cell.value!r}")
        elif cell.value != datetime.datetime.strptime(spec["date"], "%Y-%m-%d %H:%M:%S"):
            fail(f"{where}: expected {spec['date']}, found {cell.value}")
        if ref not in raw or not close(float(raw[ref]), serial_of(spec["date"])):
            fail(f"{where}: serial {raw.get(ref)} is not {serial_of(spec['date'])}")
    if "serial" in spec:
        if ref not in raw or not close(float(raw[ref]), spec["serial"]):
            fail(f"{where}: expected serial {spec['serial']}, found {raw.get(ref)}")
        elif cell.data_type == "s":
            fail(f"{where}: expected a number, found a string")
    if "fmt" in spec and cell.number_format != spec["fmt"]:
        fail(f"{where}: number format {cell.number_format!r}, expected {spec['fmt']!r}")
    if "bold" in spec and bool(cell.font.b) != spec["bold"]:
        fail(f"{where}: bold is {cell.font.b}")


def shown_by_libreoffice(path, sheets):
    """Sheet name -> rows of texts as LibreOffice shows them."""
    with tempfile.TemporaryDirectory() as tmp:
        profile = os.path.join(tmp, "profile")
        out = os.path.join(tmp, "out")
        command = [
            "soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
            "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1",
            "--outdir", out, path,
        ]
        env = dict(os.environ, HOME=tmp)
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                start_new_session=True)
        try:
            log, _ = proc.communicate(timeout=LIBREOFFICE_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            fail(f"LibreOffice did not finish within {LIBREOFFICE_SECONDS} s")
            return {}
        stem = os.path.splitext(os.path.basename(path))[0]
        result = {}
        for name in sheets:
            csv_path = os.path.join(out, f"{stem}-{name}.csv")
            if not os.path.exists(csv_path):
                fail(f"LibreOffice wrote no {stem}-{name}.csv (exit {proc.returncode}): {log.decode(errors='replace')}")
                continue
            with open(csv_path, newline="", encoding="utf-8") as f:
                result[name] = list(csv.reader(f))
        return result


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    wb = load_workbook(path)
    raw = sheet_xml(path)
    if wb.sheetnames != expected["sheets"]:
        fail(f"sheets {wb.sheetnames}, expected {expected['sheets']}")
    for name, (_, formula) in raw.items():
        if formula:
            fail(f"{name}: a cell holds a formula")
    for name, spec in expected.get("sheet", {}).items():
        if name not in wb.sheetnames:
            continue
        ws = wb[name]
        for col, width in spec.get("widths", {}).items():
            actual = ws.column_dimensions[col].width
            if actual is None or not (width <= actual < width + 1):
                fail(f"{name}: column {col} width {actual}, expected [{width}, {width + 1})")
        if "freeze" in spec and ws.freeze_panes != spec["freeze"]:
            fail(f"{name}: frozen at {ws.freeze_panes}, expected {spec['freeze']}")
        if "autofilter" in spec and ws.auto_filter.ref != spec["autofilter"]:
            fail(f"{name}: autofilter {ws.auto_filter.ref}, expected {spec['autofilter']}")
        if "header_row" in spec:
            check_header(ws, spec["header_row"])
        for ref, cell_spec in spec.get("cells", {}).items():
            check_cell(ws, raw[name][0], ref, cell_spec)
    if "shown" in expected:
        shown = shown_by_libreoffice(path, list(expected["shown"]))
        for name, cells in expected["shown"].items():
            rows = shown.get(name)
            if rows is None:
                continue
            for ref, text in cells.items():
                letters, row = coordinate_from_string(ref)
                col = column_index_from_string(letters)
                found = rows[row - 1][col - 1] if row <= len(rows) and col <= len(rows[row - 1]) else None
                if found != text:
                    fail(f"{name}!{ref} shown as {found!r}, expected {text!r}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
