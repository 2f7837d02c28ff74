#include "app/save_file.h"

// A failed save file is left uncommitted rather than cancelled: cancelling would
// replace the real error text ("No space left on device") with a generic one, and
// the save file's destructor throws the unfinished temporary file away anyway.
bool saveFileWrite(QSaveFile &out, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (permissions && !out.setPermissions(permissions))
        return false;
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = out.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return out.commit();
}
