#pragma once

#include <QDir>
#include <QString>

namespace duzuruz::test {

// Where the screenshot tools of ui_shot_tools write: $DUZURUZ_SHOTS_DIR/<part> (default
// /tmp/duzuruz-shots/<part>), made if missing.
inline QString shotsDirectory(const QString& part) {
    const QString dir =
        qEnvironmentVariable("DUZURUZ_SHOTS_DIR", QStringLiteral("/tmp/duzuruz-shots")) + '/' + part;
    QDir().mkpath(dir);
    return dir;
}

}  // namespace duzuruz::test
