"""Runs a page's Python snippets in order, in one namespace, and checks every result they
state in a comment:

- an expression statement at the top level of a snippet whose comment begins with a
  result, `len(bars)   # 200` or `ctx.next()   # 0: the first advance`, gives that result;
  an expression whose value is not None and whose comment states none is refused, so that
  a comment cannot describe a result it does not give;
- a `print(...)` call with a comment prints what the comment says; `# A, then B` says that
  the call prints line A and then line B (a call in a loop), and the block prints exactly
  the lines its commented calls state, in order.

A result is Python expression text: literals, `nan`, tuples, lists and dicts of results,
`...` in a list for any run of items, and for anything else (`Hours(4)`) the value's
repr. A float matches to the digits written: `0.41` matches 0.4137, `1e-16` matches
1.2e-16, `19601.87` matches 19601.8712."""
import ast
import contextlib
import io
import math
import re
import tokenize

BLOCK = re.compile(r"```python\n(.*?)```", re.S)


def blocks_of(page_text):
    return BLOCK.findall(page_text)


def comments_by_line(source):
    """{line number: the comment's text without its #}, for each line with a comment."""
    tokens = tokenize.generate_tokens(io.StringIO(source).readline)
    return {t.start[0]: t.string[1:].strip() for t in tokens if t.type == tokenize.COMMENT}


def stated_result(comment):
    """The result a comment begins with, as (expression node, its text), or None: the
    whole comment, else the text before one of its ": " separators, read as an
    expression."""
    cuts = [m.start() for m in re.finditer(": ", comment)]
    for text in [comment] + [comment[:c] for c in cuts]:
        try:
            node = ast.parse(text.strip(), mode="eval").body
        except SyntaxError:
            continue
        if isinstance(node, ast.Name) and node.id not in ("nan", "inf"):
            return None  # a word, not a result
        return node, text.strip()
    return None


def _float_agrees(value, written):
    """A float agrees with the float text written when it rounds to it at the significant
    digits written."""
    if not isinstance(value, float):
        return False
    stated = float(written)
    if value == stated:
        return True
    mantissa = re.sub(r"[eE].*", "", written).lstrip("-").replace(".", "").lstrip("0")
    digits = max(len(mantissa), 1)
    return float(f"{value:.{digits}g}") == stated


def agrees(node, value, text):
    """Whether `value` is the result that expression `node` (whose source is `text`)
    states."""
    segment = ast.get_source_segment(text, node)
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub) and isinstance(node.operand, ast.Constant):
        node = ast.Constant(-node.operand.value)
    if isinstance(node, ast.Constant):
        stated = node.value
        if stated is None or isinstance(stated, bool):
            return value is stated
        if isinstance(stated, float):
            return _float_agrees(value, segment)
        if isinstance(stated, int):
            return type(value) is int and value == stated
        return type(value) is type(stated) and value == stated
    if isinstance(node, ast.Name) and node.id == "nan":
        return isinstance(value, float) and math.isnan(value)
    if isinstance(node, ast.Name) and node.id == "inf":
        return value == math.inf
    if isinstance(node, ast.Tuple):
        return type(value) is tuple and _items_agree(node.elts, list(value), text)
    if isinstance(node, ast.List):
        return type(value) is list and _items_agree(node.elts, value, text)
    if isinstance(node, ast.Dict):
        return (type(value) is dict and len(value) == len(node.keys)
                and all(ast.literal_eval(k) in value and agrees(v, value[ast.literal_eval(k)], text)
                        for k, v in zip(node.keys, node.values)))
    return repr(value) == segment


def _items_agree(nodes, values, text):
    gap = [i for i, n in enumerate(nodes) if isinstance(n, ast.Constant) and n.value is Ellipsis]
    if not gap:
        return len(nodes) == len(values) and all(agrees(n, v, text) for n, v in zip(nodes, values))
    head, tail = nodes[:gap[0]], nodes[gap[0] + 1:]
    return (len(values) >= len(head) + len(tail)
            and all(agrees(n, v, text) for n, v in zip(head, values))
            and all(agrees(n, v, text) for n, v in zip(tail, values[len(values) - len(tail):])))


def stated_prints(tree, comments):
    """The lines the block's commented print calls state, in source order."""
    lines = []
    calls = [n for n in ast.walk(tree) if isinstance(n, ast.Expr) and isinstance(n.value, ast.Call)
             and isinstance(n.value.func, ast.Name) and n.value.func.id == "print"]
    for call in sorted(calls, key=lambda n: n.lineno):
        if call.end_lineno in comments:
            lines += comments[call.end_lineno].split(", then ")
    return lines


def run_block(source, namespace, name):
    """Runs one snippet in `namespace`; returns the faults it shows, as texts."""
    tree = ast.parse(source)
    comments = comments_by_line(source)
    faults = []
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        for statement in tree.body:
            comment = comments.get(statement.end_lineno)
            code = ast.get_source_segment(source, statement)
            # A print's comment states what it prints, checked with the block's output.
            if not (isinstance(statement, ast.Expr) and comment) or _is_print(statement):
                exec(compile(ast.Module([statement], []), name, "exec"), namespace)
                continue
            value = eval(compile(ast.Expression(statement.value), name, "eval"), namespace)
            result = stated_result(comment)
            if result is None:
                if value is not None:
                    faults.append(f"{name}: `{code}` gives {value!r}, and its comment states no result")
            elif not agrees(result[0], value, result[1]):
                faults.append(f"{name}: `{code}` gives {value!r}, not {result[1]}")
    printed = stated_prints(tree, comments)
    if printed and out.getvalue().splitlines() != printed:
        faults.append(f"{name}: prints {out.getvalue().splitlines()!r}, not {printed!r}")
    return faults


def _is_print(statement):
    return (isinstance(statement.value, ast.Call) and isinstance(statement.value.func, ast.Name)
            and statement.value.func.id == "print")


def check_page(page_text, page_name):
    """Runs every snippet of a page in order; returns the faults of all of them."""
    namespace, faults = {}, []
    for number, block in enumerate(blocks_of(page_text)):
        faults += run_block(block, namespace, f"{page_name} python block {number}")
    return faults
