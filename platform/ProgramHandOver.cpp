/*
 * Replaces the running program with another, passing arguments whose first element stands for the
 * new program's own name. On Unix, execv takes over this process and returns only on failure.
 * Elsewhere a child is started with the arguments after the first, sharing this process's standard
 * channels, and its exit code is returned once it finishes. Buffered output is flushed first on
 * both paths.
 */
#include "platform/ProgramHandOver.h"

#include <QFile>
#include <QProcess>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <vector>
#endif

namespace platform {

#ifdef Q_OS_UNIX

int handOver(const QString& program, const QStringList& arguments, QString& error) {
    // What this process wrote is not lost with its image.
    std::fflush(nullptr);
    QByteArrayList encoded;
    encoded.reserve(arguments.size());
    for (const QString& argument : arguments)
        encoded.append(argument.toLocal8Bit());
    // execv wants a null-terminated array of pointers into the encoded bytes, so `encoded` has to
    // stay alive until the call.
    std::vector<char*> argv;
    argv.reserve(size_t(encoded.size()) + 1);
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(QFile::encodeName(program).constData(), argv.data());
    // Reached only when execv failed, with errno saying why.
    error = QString::fromLocal8Bit(std::strerror(errno));
    return -1;
}

#else

int handOver(const QString& program, const QStringList& arguments, QString& error) {
    std::fflush(nullptr);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The first argument plays argv[0]'s part on Unix, so it is dropped here, where QProcess names
    // the program itself.
    child.start(program, arguments.mid(1));
    if (!child.waitForStarted(-1)) {
        error = child.errorString();
        return -1;
    }
    child.waitForFinished(-1);
    return child.exitCode();
}

#endif

} // namespace platform
