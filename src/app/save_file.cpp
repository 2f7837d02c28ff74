#include "app/save_file.h"

bool saveFileWrite(QSaveFile &out, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (permissions && !out.setPermissions(permissions)) {
        out.cancelWriting();
        return false;
    }
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = out.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            out.cancelWriting();
            return false;
        }
        done += written;
    }
    return out.commit();
}
