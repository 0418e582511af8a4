#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// An "xdg-open" first on PATH, for this process and the programs it starts while the stub lives,
// that only notes each call and answers with the exit code given (xdg-open's 3: "no method
// available"): links the program must keep to itself never reach the desktop.
class DesktopOpenerStub
{
public:
    explicit DesktopOpenerStub(int exitCode = 0);
    // Puts PATH back as it was.
    ~DesktopOpenerStub();

    bool isValid() const { return m_valid; }
    bool wasCalled() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    bool m_valid = false;
};
