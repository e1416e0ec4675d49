"""KiCad S-expression text as the corpus scripts walk it: strings with
backslash escapes, balanced lists, and a library's top-level symbols."""

import re


def skip_string(text, i):
    """Index just past the string whose opening quote is at i."""
    i += 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == '"':
            return i + 1
        i += 1
    return len(text)


def list_end(text, i):
    """Index just past the list opening at i."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c == '"':
            i = skip_string(text, i)
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


def top_symbols(lib_text):
    """name -> block of every top-level symbol in a .kicad_sym file."""
    out = {}
    i = lib_text.find("(kicad_symbol_lib")
    i = lib_text.find("(", i + 1)
    while i != -1 and i < len(lib_text):
        end = list_end(lib_text, i)
        block = lib_text[i:end]
        m = re.match(r'\(symbol "((?:[^"\\]|\\.)*)"', block)
        if m:
            out[m.group(1)] = block
        i = lib_text.find("(", end)
    return out
