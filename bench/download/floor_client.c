/* The practical floor of this machine for fetching a book's pages: what no HTTP/1.1 client can
 * do with less. Fetches the paths read from standard input from one server over CONNECTIONS
 * kept-alive connections shared out between THREADS threads, each waiting on its own epoll set,
 * one request at a time per connection. Each body is received whole in memory, written to
 * NAME.tmp in one write and renamed to NAME (the last part of its path) in OUTDIR, as a
 * downloader that never leaves a cut page under its name must. A connection that the server
 * closes is opened again and the request sent again. Any answer other than 200 with a
 * Content-Length, or a body cut short, ends the run with status 1.
 *
 *   floor_client HOST PORT CONNECTIONS THREADS OUTDIR < paths
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

static struct sockaddr_in server;
static char host_header[128];
static const char* outdir;
static char** paths;
static size_t path_count;
static atomic_size_t next_path;

struct connection {
    int fd;
    size_t path; /* (size_t)-1: idle */
    char* buf;
    size_t cap, len;
    size_t header_end; /* 0 until the headers are complete */
    size_t body_len;
    int closes; /* the server said Connection: close */
};

#include "fetch_common.h"

static void fail(const char* what, const char* path) {
    fprintf(stderr, "floor_client: %s%s%s\n", what, path ? ": " : "", path ? path : "");
    exit(1);
}

static void open_connection(struct connection* c, int epoll_fd) {
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (c->fd < 0 || connect(c->fd, (struct sockaddr*)&server, sizeof server) != 0)
        fail("cannot connect", NULL);
    fcntl(c->fd, F_SETFL, O_NONBLOCK);
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = c};
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c->fd, &event);
}

/* Sends the request for the next path; false when every path is taken. */
static int send_next(struct connection* c, int again) {
    if (!again) {
        c->path = atomic_fetch_add(&next_path, 1);
        if (c->path >= path_count) {
            c->path = (size_t)-1;
            return 0;
        }
    }
    c->len = c->header_end = c->body_len = 0;
    c->closes = 0;
    char request[4096];
    const int n = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n",
                           paths[c->path], host_header);
    if (send(c->fd, request, (size_t)n, MSG_NOSIGNAL) != n)
        return -1;
    return 1;
}

static void store(struct connection* c) {
    store_page(outdir, paths[c->path], c->buf + c->header_end, c->body_len);
}

/* Reads the status line and the headers once they are all there. */
static void parse_headers(struct connection* c) {
    char* end = memmem(c->buf, c->len, "\r\n\r\n", 4);
    if (!end)
        return;
    *end = '\0';
    c->header_end = (size_t)(end - c->buf) + 4;
    if (strncmp(c->buf, "HTTP/1.1 200 ", 13) != 0)
        fail("answer other than 200", paths[c->path]);
    int have_length = 0;
    for (char* line = strstr(c->buf, "\r\n"); line; line = strstr(line, "\r\n")) {
        line += 2;
        if (strncasecmp(line, "Content-Length:", 15) == 0) {
            c->body_len = strtoul(line + 15, NULL, 10);
            have_length = 1;
        } else if (strncasecmp(line, "Connection:", 11) == 0) {
            c->closes = strstr(line, "close") != NULL || strstr(line, "Close") != NULL;
        }
    }
    if (!have_length)
        fail("answer without Content-Length", paths[c->path]);
}

static void* run(void* arg) {
    const size_t count = (size_t)(uintptr_t)arg;
    const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    struct connection* connections = calloc(count, sizeof *connections);
    size_t active = 0;
    for (size_t i = 0; i < count; ++i) {
        struct connection* c = &connections[i];
        c->cap = 256 * 1024;
        c->buf = malloc(c->cap);
        open_connection(c, epoll_fd);
        if (send_next(c, 0) > 0)
            ++active;
    }
    struct epoll_event events[64];
    while (active > 0) {
        const int ready = epoll_wait(epoll_fd, events, 64, -1);
        for (int e = 0; e < ready; ++e) {
            struct connection* c = events[e].data.ptr;
            if (c->path == (size_t)-1)
                continue;
            for (;;) {
                if (c->cap - c->len < 65536) {
                    c->cap *= 2;
                    c->buf = realloc(c->buf, c->cap);
                }
                const ssize_t got = recv(c->fd, c->buf + c->len, c->cap - c->len - 1, 0);
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                if (got <= 0) {
                    /* Closed by the server: before any answer, ask again on a new connection. */
                    if (c->len > 0)
                        fail("connection closed during an answer", paths[c->path]);
                    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, NULL);
                    close(c->fd);
                    open_connection(c, epoll_fd);
                    if (send_next(c, 1) < 0)
                        fail("cannot send", paths[c->path]);
                    break;
                }
                c->len += (size_t)got;
                if (!c->header_end)
                    parse_headers(c);
                if (!c->header_end || c->len < c->header_end + c->body_len)
                    continue;
                if (c->len > c->header_end + c->body_len)
                    fail("more than the announced length", paths[c->path]);
                store(c);
                if (c->closes) {
                    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, NULL);
                    close(c->fd);
                    open_connection(c, epoll_fd);
                }
                const int sent = send_next(c, 0);
                if (sent < 0) {
                    /* The server closed the kept-alive connection meanwhile. */
                    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, NULL);
                    close(c->fd);
                    open_connection(c, epoll_fd);
                    if (send_next(c, 1) < 0)
                        fail("cannot send", paths[c->path]);
                } else if (sent == 0) {
                    --active;
                }
                break;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        close(connections[i].fd);
        free(connections[i].buf);
    }
    free(connections);
    close(epoll_fd);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: floor_client HOST PORT CONNECTIONS THREADS OUTDIR < paths\n");
        return 2;
    }
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1)
        fail("not an IPv4 address", argv[1]);
    snprintf(host_header, sizeof host_header, "%s:%s", argv[1], argv[2]);
    const size_t connections = (size_t)atoi(argv[3]);
    const size_t threads = (size_t)atoi(argv[4]);
    outdir = argv[5];
    if (connections < 1 || threads < 1 || threads > connections)
        fail("need 1 <= THREADS <= CONNECTIONS", NULL);

    paths = read_lines(&path_count);
    run_threads(connections, threads, run);
    return 0;
}
