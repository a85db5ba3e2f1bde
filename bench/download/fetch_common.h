/* What the benchmark's minimal clients (floor_client.c, curl_floor_client.c) share: the lines of
 * standard input, one thread per share of the connections, and a page stored whole under its
 * name through NAME.tmp. Included by each client, which defines fail(). */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void fail(const char* what, const char* path);

/* The non-empty lines of standard input, without their line ends. */
static char** read_lines(size_t* count) {
    size_t cap = 1024;
    char** lines = malloc(cap * sizeof *lines);
    char line[4096];
    *count = 0;
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (!line[0])
            continue;
        if (*count == cap)
            lines = realloc(lines, (cap *= 2) * sizeof *lines);
        lines[(*count)++] = strdup(line);
    }
    return lines;
}

/* Runs run(share) on THREADS threads, the CONNECTIONS shared out between them, and waits. */
static void run_threads(size_t connections, size_t threads, void* (*run)(void*)) {
    pthread_t workers[threads];
    for (size_t t = 0; t < threads; ++t) {
        const size_t share = connections * (t + 1) / threads - connections * t / threads;
        pthread_create(&workers[t], NULL, run, (void*)(uintptr_t)share);
    }
    for (size_t t = 0; t < threads; ++t)
        pthread_join(workers[t], NULL);
}

/* Writes body to OUTDIR/NAME.tmp in one write and renames it to NAME, the last part of path:
 * a downloader never leaves a cut page under its name. */
static void store_page(const char* outdir, const char* path, const char* body, size_t length) {
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    char final_name[4096], tmp_name[4100];
    snprintf(final_name, sizeof final_name, "%s/%s", outdir, name);
    snprintf(tmp_name, sizeof tmp_name, "%s.tmp", final_name);
    const int fd = open(tmp_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create", tmp_name);
    while (length > 0) {
        const ssize_t written = write(fd, body, length);
        if (written <= 0)
            fail("cannot write", tmp_name);
        body += written;
        length -= (size_t)written;
    }
    if (close(fd) != 0 || rename(tmp_name, final_name) != 0)
        fail("cannot store", final_name);
}
