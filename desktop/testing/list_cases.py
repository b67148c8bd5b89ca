#!/usr/bin/python3
"""Prints Class.test_method for every test method in a unittest script, one a line, without
importing it (so configuring the build needs nothing the tests need)."""

import ast
import sys

tree = ast.parse(open(sys.argv[1]).read(), sys.argv[1])
for node in tree.body:
    if isinstance(node, ast.ClassDef):
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                print(f"{node.name}.{item.name}")
