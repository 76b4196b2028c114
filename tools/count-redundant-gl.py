#!/usr/bin/env python3
"""Counts the redundant GL calls in a trace dump (`apitrace dump --call-nos=no --arg-names=no
--multiline=no`): calls that set a piece of GL state to the value it already holds, a uniform
to the value its program already holds, or bind the texture, program, buffer, sampler,
framebuffer or vertex array already bound; and framebuffer binds that are bound over before
anything draws, clears, attaches, checks or reads through them (a GL_FRAMEBUFFER bind counts
when both its bindings are bound over unused; a bind still unused when the counted frames end
is not judged). GL's state is followed from the start of the trace;
a value is known once the trace has set it (GL's defaults are not assumed), and deleting an
object drops the bindings and values it held.

  count-redundant-gl.py DUMP FIRST LAST [PICKLE]

counts in the frames FIRST to LAST (frames end at each swap, counted from 0) and prints the
redundant calls found, one line each (with GL_CALL_TALLY set in the environment, the number of
calls of each function too), then "redundant GL calls: N in F frames (C calls)"; exits with 1 when N is not 0.

The dump prints floats to 7 significant digits, so two uniform values that differ below that
print alike. Given PICKLE (`apitrace pickle` of the same trace), uniforms are compared by the
exact values recorded in the trace instead.
"""
import os
import pickle
import re
import sys

CALL = re.compile(r"^(\w+)\((.*)\)(?: = .*)?$")


def split_args(text):
    args, depth, cur, quote = [], 0, [], False
    for ch in text:
        if quote:
            cur.append(ch)
            if ch == '"':
                quote = False
            continue
        if ch == '"':
            quote = True
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            continue
        cur.append(ch)
    if cur or args:
        args.append("".join(cur).strip())
    return args


def names(arg):
    return [int(n) for n in re.findall(r"\d+", arg)]


# Calls whose whole argument list is one piece of state.
WHOLE = {
    "glViewport", "glScissor", "glClearColor", "glClearDepth", "glClearDepthf", "glClearStencil",
    "glDepthFunc", "glDepthMask", "glColorMask", "glBlendFunc", "glBlendFuncSeparate",
    "glBlendEquation", "glBlendEquationSeparate", "glBlendColor", "glCullFace", "glFrontFace",
    "glStencilMask", "glLineWidth", "glPolygonOffset", "glDepthRange", "glPointSize",
    "glUseProgram", "glActiveTexture", "glBindVertexArray",
}
# Calls whose first argument names the piece of state (the rest is its value).
KEYED = {"glPixelStorei", "glPolygonMode", "glBindRenderbuffer", "glHint"}
# Blend and stencil calls that set what the separate forms set per face or channel.
ALIASES = {
    "glBlendFunc": "glBlendFuncSeparate",
    "glBlendEquation": "glBlendEquationSeparate",
}


# Calls that work through the draw framebuffer binding, through the read binding, or through
# the one their first argument names.
USES_DRAW = re.compile(r"^gl(Clear|ClearBuffer\w*|Draw(Arrays|Elements|RangeElements)\w*|MultiDraw\w*|DrawBuffers?)$")
USES_READ = re.compile(r"^gl(ReadPixels|ReadnPixels|CopyTex(Sub)?Image\w*|ReadBuffer)$")
USES_NAMED = re.compile(r"^gl(FramebufferTexture\w*|FramebufferRenderbuffer|CheckFramebufferStatus|InvalidateFramebuffer|InvalidateSubFramebuffer)$")


class Tracker:
    def __init__(self):
        self.state = {}
        self.vao = "0"
        self.unit = "GL_TEXTURE0"
        self.program = "0"
        self.array_buffer = "0"
        # Per framebuffer binding: [the bind call's number, used, its line, its frame].
        self.fbo = {"draw": [0, True, "", 0], "read": [0, True, "", 0]}
        self.fbo_calls = 0
        self.line, self.frame = "", 0
        self.wasted = []  # (frame, line) of each framebuffer bind bound over unused

    def bind_fbo(self, draw, read):
        d, r = self.fbo["draw"], self.fbo["read"]
        if d[0] == r[0]:
            gone = [d] if not d[1] and draw and read else []
        else:
            gone = [b for b, over in ((d, draw), (r, read)) if over and not b[1]]
        self.wasted.extend((b[3], b[2]) for b in gone)
        self.fbo_calls += 1
        for name, over in (("draw", draw), ("read", read)):
            if over:
                self.fbo[name] = [self.fbo_calls, False, self.line, self.frame]

    def use_fbo(self, draw, read):
        d, r = self.fbo["draw"], self.fbo["read"]
        if draw:
            d[1] = True
        if read:
            r[1] = True
        if d[0] == r[0]:
            d[1] = r[1] = d[1] or r[1]

    def set(self, key, value):
        """Records the value; True when it was already held."""
        held = self.state.get(key)
        self.state[key] = value
        return held == value

    def drop(self, predicate):
        for key in [k for k in self.state if predicate(k)]:
            del self.state[key]

    def call(self, fn, args):
        s = self.set
        if USES_DRAW.match(fn):
            self.use_fbo(True, False)
        elif USES_READ.match(fn):
            self.use_fbo(False, True)
        elif fn == "glBlitFramebuffer":
            self.use_fbo(True, True)
        elif USES_NAMED.match(fn) and args:
            self.use_fbo(args[0] != "GL_READ_FRAMEBUFFER", args[0] == "GL_READ_FRAMEBUFFER")
        if fn in ("glEnable", "glDisable"):
            return s(("enable", args[0]), fn == "glEnable")
        if fn in ("glEnableVertexAttribArray", "glDisableVertexAttribArray"):
            return s(("attrib", self.vao, args[0]), fn == "glEnableVertexAttribArray")
        if fn == "glVertexAttribPointer":
            return s(("attribptr", self.vao, args[0]), (self.array_buffer,) + tuple(args[1:]))
        if re.match(r"glVertexAttrib[1-4]", fn):
            return s(("attribvalue", args[0]), (fn,) + tuple(args[1:]))
        if fn == "glStencilFunc":
            return s(("stencilfunc", "GL_FRONT"), tuple(args)) & s(("stencilfunc", "GL_BACK"), tuple(args))
        if fn == "glStencilFuncSeparate":
            faces = ["GL_FRONT", "GL_BACK"] if args[0] == "GL_FRONT_AND_BACK" else [args[0]]
            return all([s(("stencilfunc", f), tuple(args[1:])) for f in faces])
        if fn == "glStencilOp":
            return s(("stencilop", "GL_FRONT"), tuple(args)) & s(("stencilop", "GL_BACK"), tuple(args))
        if fn == "glStencilOpSeparate":
            faces = ["GL_FRONT", "GL_BACK"] if args[0] == "GL_FRONT_AND_BACK" else [args[0]]
            return all([s(("stencilop", f), tuple(args[1:])) for f in faces])
        if fn in ALIASES:
            a = tuple(args)
            return s((ALIASES[fn],), a + a)
        if fn in ("glBlendFuncSeparate", "glBlendEquationSeparate"):
            return s((fn,), tuple(args))
        if fn in WHOLE:
            redundant = s((fn,), tuple(args))
            if fn == "glUseProgram":
                self.program = args[0]
            elif fn == "glActiveTexture":
                self.unit = args[0]
            elif fn == "glBindVertexArray":
                self.vao = args[0]
            return redundant
        if fn in KEYED:
            return s((fn, args[0]), tuple(args[1:]))
        if fn == "glBindBuffer":
            if args[0] == "GL_ARRAY_BUFFER":
                self.array_buffer = args[1]
            # The element buffer binding belongs to the vertex array.
            owner = self.vao if args[0] == "GL_ELEMENT_ARRAY_BUFFER" else ""
            return s(("buffer", args[0], owner), args[1])
        if fn == "glBindTexture":
            return s(("texture", self.unit, args[0]), args[1])
        if fn == "glBindSampler":
            return s(("sampler", args[0]), args[1])
        if fn in ("glSamplerParameteri", "glSamplerParameterf", "glSamplerParameteriv", "glSamplerParameterfv"):
            return s(("samplerparam", args[0], args[1]), args[2])
        if fn in ("glTexParameteri", "glTexParameterf", "glTexParameteriv", "glTexParameterfv"):
            bound = self.state.get(("texture", self.unit, args[0]))
            if bound is None:
                return False
            return s(("texparam", bound, args[1]), args[2])
        if fn == "glBindFramebuffer":
            if args[0] == "GL_FRAMEBUFFER":
                redundant = s(("framebuffer", "draw"), args[1]) & s(("framebuffer", "read"), args[1])
                if not redundant:
                    self.bind_fbo(True, True)
                return redundant
            target = "draw" if args[0] == "GL_DRAW_FRAMEBUFFER" else "read"
            redundant = s(("framebuffer", target), args[1])
            if not redundant:
                self.bind_fbo(target == "draw", target == "read")
            return redundant
        if fn.startswith("glUniform") or fn.startswith("glProgramUniform"):
            if fn.startswith("glProgramUniform"):
                program, rest = args[0], args[1:]
            else:
                program, rest = self.program, args
            return s(("uniform", program, rest[0]), (fn.replace("glProgram", "gl"),) + tuple(rest[1:]))
        if fn == "glLinkProgram":
            self.drop(lambda k: k[0] == "uniform" and k[1] == args[0])
            return False
        if fn == "glDeleteProgram":
            self.drop(lambda k: k[0] == "uniform" and k[1] == args[0])
            return False
        if fn.startswith("glDelete") and len(args) >= 2:
            gone = {str(n) for n in names(args[1])}
            kind = {"glDeleteTextures": "texture", "glDeleteBuffers": "buffer", "glDeleteSamplers": "sampler",
                    "glDeleteFramebuffers": "framebuffer", "glDeleteVertexArrays": "vao",
                    "glDeleteRenderbuffers": "glBindRenderbuffer"}.get(fn)
            if kind is None:
                return False
            for key, value in list(self.state.items()):
                if key[0] == kind and value in gone:
                    self.state[key] = "0"
            if kind == "texture":
                self.drop(lambda k: k[0] == "texparam" and k[1] in gone)
            if kind == "sampler":
                self.drop(lambda k: k[0] == "samplerparam" and k[1] in gone)
            if kind == "vao":
                self.drop(lambda k: k[0] in ("attrib", "attribptr") and k[1] in gone)
                if ("glBindVertexArray",) in self.state and self.state[("glBindVertexArray",)][0] in gone:
                    self.state[("glBindVertexArray",)] = ("0",)
                    self.vao = "0"
            return False
        return False


class TraceUnpickler(pickle.Unpickler):
    """apitrace's pickles name its helper classes (pointers, enums); plain values serve here."""

    def find_class(self, module, name):
        if module in ("builtins", "__builtin__"):
            return super().find_class(module, name)
        return lambda *a: a[0] if a else None


def exact_uniforms(path):
    """Yields (function, values) for each uniform call of the pickled trace, in trace order,
    each value exact (the shortest text that reads back as the recorded number)."""
    with open(path, "rb") as stream:
        reader = TraceUnpickler(stream)
        while True:
            try:
                call = reader.load()
            except EOFError:
                return
            fn, args = call[1], call[2]
            if fn.startswith("glUniform") or fn.startswith("glProgramUniform"):
                yield fn, [repr(value) for _, value in args]


UNIFORM = re.compile(r"^(glUniform|glProgramUniform)\w*\(")


def main():
    path, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    exact = exact_uniforms(sys.argv[4]) if len(sys.argv) > 4 else None
    tracker = Tracker()
    frame, calls, redundant, tally = 0, 0, [], {}
    with open(path, errors="replace") as dump:
        for line in dump:
            values = None
            if exact is not None and UNIFORM.match(line):
                fn_exact, values = next(exact, (None, None))
                if fn_exact is None or not line.startswith(fn_exact + "("):
                    print(f"count-redundant-gl: the pickle's uniforms do not follow the dump's at: {line.strip()}",
                          file=sys.stderr)
                    return 2
            m = CALL.match(line.strip())
            if not m:
                continue
            fn, args = m.group(1), split_args(m.group(2))
            if values is not None:
                args = values
            if "SwapBuffers" in fn or fn == "SDL_GL_SwapWindow":
                frame += 1
                if frame > last:
                    break
                continue
            tracker.line, tracker.frame = line.strip(), frame
            was = tracker.call(fn, args)
            for bound_frame, bound in tracker.wasted:
                if first <= bound_frame <= last:
                    redundant.append(f"frame {bound_frame}: {bound} (bound over before any use)")
            tracker.wasted.clear()
            if first <= frame <= last:
                calls += 1
                tally[fn] = tally.get(fn, 0) + 1
                if was:
                    redundant.append(f"frame {frame}: {line.strip()}")
    for r in redundant:
        print(r)
    if os.environ.get("GL_CALL_TALLY"):
        for fn, n in sorted(tally.items(), key=lambda kv: -kv[1]):
            print(f"{n:8d} {fn}")
    print(f"redundant GL calls: {len(redundant)} in {last - first + 1} frames ({calls} calls)")
    return 1 if redundant else 0


if __name__ == "__main__":
    sys.exit(main())
