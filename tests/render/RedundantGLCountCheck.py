#!/usr/bin/env python3
"""Runs tools/count-redundant-gl.py on small trace dumps, one per case, and checks the count it
prints and its exit status: state set again, and framebuffer binds bound over before use.

  RedundantGLCountCheck.py COUNTER WORKDIR
"""
import os
import subprocess
import sys

SWAP = "glXSwapBuffers(0x1, 0x2)"

# (name, dump lines, redundant calls expected)
CASES = [
    ("a bind drawn through", ["glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glClear(GL_COLOR_BUFFER_BIT)", SWAP], 0),
    ("a bind of the framebuffer already bound",
     ["glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glClear(GL_COLOR_BUFFER_BIT)",
      "glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glClear(GL_COLOR_BUFFER_BIT)", SWAP], 1),
    ("a bind bound over before any draw",
     ["glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glBindFramebuffer(GL_FRAMEBUFFER, 3)",
      "glClear(GL_COLOR_BUFFER_BIT)", SWAP], 1),
    ("a bind at a frame's end bound over in the next frame",
     ["glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glDrawArrays(GL_TRIANGLES, 0, 3)",
      "glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0)", "glBlitFramebuffer(0, 0, 4, 4, 0, 0, 4, 4, GL_COLOR_BUFFER_BIT, GL_NEAREST)",
      "glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 2)", SWAP,
      "glBindFramebuffer(GL_FRAMEBUFFER, 3)", "glClear(GL_COLOR_BUFFER_BIT)", SWAP], 1),
    ("a joint bind whose read half a blit uses",
     ["glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0)",
      "glBlitFramebuffer(0, 0, 4, 4, 0, 0, 4, 4, GL_COLOR_BUFFER_BIT, GL_NEAREST)", SWAP], 0),
    ("a joint bind whose halves are both bound over unused",
     ["glBindFramebuffer(GL_FRAMEBUFFER, 2)", "glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 3)",
      "glBindFramebuffer(GL_READ_FRAMEBUFFER, 4)", "glClear(GL_COLOR_BUFFER_BIT)",
      "glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, blob(4))", SWAP], 1),
    ("a bind used by an attachment and a status check",
     ["glBindFramebuffer(GL_FRAMEBUFFER, 2)",
      "glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 5, 0)",
      "glCheckFramebufferStatus(GL_FRAMEBUFFER) = GL_FRAMEBUFFER_COMPLETE",
      "glBindFramebuffer(GL_FRAMEBUFFER, 3)", "glClear(GL_COLOR_BUFFER_BIT)", SWAP], 0),
    ("a read bind used by a read",
     ["glBindFramebuffer(GL_READ_FRAMEBUFFER, 2)",
      "glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, blob(4))",
      "glBindFramebuffer(GL_READ_FRAMEBUFFER, 3)",
      "glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, blob(4))", SWAP], 0),
]


def main():
    counter, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failed = 0
    for i, (name, lines, expected) in enumerate(CASES):
        dump = os.path.join(work, f"case{i}.txt")
        with open(dump, "w") as out:
            out.write("\n".join(lines) + "\n")
        frames = sum(1 for line in lines if line == SWAP)
        run = subprocess.run([sys.executable, counter, dump, "0", str(frames - 1)], capture_output=True, text=True)
        want = f"redundant GL calls: {expected} in {frames} frames"
        status = 1 if expected else 0
        if want not in run.stdout or run.returncode != status:
            failed += 1
            print(f"FAILED {name}: expected \"{want}\" and status {status}, got status {run.returncode}:\n{run.stdout}{run.stderr}")
    passed = len(CASES) - failed
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
