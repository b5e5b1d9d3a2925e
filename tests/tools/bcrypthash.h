#ifndef QUILLRUN_TESTS_BCRYPTHASH_H
#define QUILLRUN_TESTS_BCRYPTHASH_H

#include <QByteArray>

#include <crypt.h>

// A bcrypt hash of cost 4 (the lowest, so that tests stay quick) unless told
// otherwise, made as htpasswd would.
inline QByteArray bcrypt(const QByteArray &password, int cost = 4)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt))
        return QByteArray();
    crypt_data data {};
    const char *hash = crypt_r(password.constData(), salt, &data);
    return hash ? QByteArray(hash) : QByteArray();
}

#endif // QUILLRUN_TESTS_BCRYPTHASH_H
