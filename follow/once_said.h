// A problem said once: the companion's bus clients say each distinct problem
// in one line on standard error, and say it again only after it went away
// (Forget), so that a problem that lasts does not fill the log.
#pragma once

class OnceSaid {
public:
    // Formats the line (printf rules, no line end) and says it with
    // DeviceSay, unless it is the line said last.
    void Say(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    // The problem went away: the next line is said, whatever it is.
    void Forget() { m_szSaid[0] = 0; }
    // A problem has been said and not forgotten since.
    bool HasSaid() const { return m_szSaid[0] != 0; }

private:
    char m_szSaid[256] = {};
};
