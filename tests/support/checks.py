"""The checks of a test script that runs on after a failure: each check says
"ok" or "FAIL" and what it checked in one line, and the summary at the end
gives the script's exit status.
"""


class Checks:
    def __init__(self):
        self.count = 0
        self.failures = []

    def __call__(self, condition, what):
        self.count += 1
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            self.failures.append(what)

    def summary(self):
        """Says how many checks passed and failed; answers 1 when any failed, else 0."""
        print("%d passed, %d failed" % (self.count - len(self.failures), len(self.failures)))
        return 1 if self.failures else 0
