/* What libcurl alone costs for fetching a book's pages: floor_client.c's job and integrity, with
 * libcurl's multi interface in place of the hand-written HTTP/1.1. Fetches the URLs read from
 * standard input over CONNECTIONS kept-alive connections shared out between THREADS threads,
 * each with its own multi handle and one easy handle per connection, asking as qvtdl asks (its
 * User-Agent and Accept headers, HTTP/1.1, TCP_NODELAY, its 128 KB receive buffer, no proxy). Each
 * body is collected whole in memory, written to NAME.tmp in one write and renamed to NAME (the last
 * part of its URL) in OUTDIR. Any answer other than 200, or a body other than the announced
 * length, ends the run with status 1.
 *
 * DRIVER "poll" waits in curl_multi_poll and lets curl_multi_perform look at every transfer, as
 * curl --parallel does; "epoll" waits on an epoll set of its own that curl's socket callback
 * keeps, and hands each ready socket to curl_multi_socket_action, as an event loop does.
 *
 *   curl_floor_client poll|epoll CONNECTIONS THREADS OUTDIR < urls
 */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

static const char* outdir;
static char** urls;
static size_t url_count;
static atomic_size_t next_url;
static int use_epoll;

struct slot {
    CURL* easy;
    size_t url;
    char* body;
    size_t cap, len;
};

struct worker {
    CURLM* multi;
    int epoll_fd;
    long timeout_ms; /* -1: no timer */
};

#include "fetch_common.h"

static void fail(const char* what, const char* url) {
    fprintf(stderr, "curl_floor_client: %s%s%s\n", what, url ? ": " : "", url ? url : "");
    exit(1);
}

static size_t on_body(char* data, size_t size, size_t count, void* user) {
    struct slot* s = user;
    const size_t n = size * count;
    if (s->cap - s->len < n) {
        while (s->cap - s->len < n)
            s->cap *= 2;
        s->body = realloc(s->body, s->cap);
        if (!s->body)
            fail("out of memory", NULL);
    }
    memcpy(s->body + s->len, data, n);
    s->len += n;
    return n;
}

/* Starts the slot on the next URL; false when every URL is taken. */
static int start_next(struct worker* w, struct slot* s) {
    s->url = atomic_fetch_add(&next_url, 1);
    if (s->url >= url_count)
        return 0;
    s->len = 0;
    curl_easy_setopt(s->easy, CURLOPT_URL, urls[s->url]);
    curl_multi_add_handle(w->multi, s->easy);
    return 1;
}

static void store(struct slot* s) {
    const char* url = urls[s->url];
    long status = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (status != 200)
        fail("answer other than 200", url);
    if (announced < 0 || (size_t)announced != s->len)
        fail("body other than the announced length", url);
    store_page(outdir, url, s->body, s->len);
}

static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void* socket_data) {
    (void)easy;
    (void)socket_data;
    struct worker* w = user;
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(w->epoll_fd, EPOLL_CTL_DEL, fd, NULL);
        return 0;
    }
    struct epoll_event event = {.data.fd = fd};
    if (what & CURL_POLL_IN)
        event.events |= EPOLLIN;
    if (what & CURL_POLL_OUT)
        event.events |= EPOLLOUT;
    if (epoll_ctl(w->epoll_fd, EPOLL_CTL_MOD, fd, &event) != 0)
        epoll_ctl(w->epoll_fd, EPOLL_CTL_ADD, fd, &event);
    return 0;
}

static int on_timer(CURLM* multi, long timeout_ms, void* user) {
    (void)multi;
    ((struct worker*)user)->timeout_ms = timeout_ms;
    return 0;
}

/* Stores what has ended and starts the next URL on its slot; returns the transfers ended
 * without a next one. */
static size_t collect(struct worker* w) {
    size_t ended = 0;
    int queued;
    CURLMsg* message;
    while ((message = curl_multi_info_read(w->multi, &queued))) {
        if (message->msg != CURLMSG_DONE)
            continue;
        struct slot* s;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, (char**)&s);
        if (message->data.result != CURLE_OK)
            fail(curl_easy_strerror(message->data.result), urls[s->url]);
        curl_multi_remove_handle(w->multi, s->easy);
        store(s);
        if (!start_next(w, s))
            ++ended;
    }
    return ended;
}

static void* run(void* arg) {
    const size_t count = (size_t)(uintptr_t)arg;
    struct worker w = {.multi = curl_multi_init(), .epoll_fd = -1, .timeout_ms = -1};
    curl_multi_setopt(w.multi, CURLMOPT_MAX_HOST_CONNECTIONS, (long)count);
    if (use_epoll) {
        w.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        curl_multi_setopt(w.multi, CURLMOPT_SOCKETFUNCTION, on_socket);
        curl_multi_setopt(w.multi, CURLMOPT_SOCKETDATA, &w);
        curl_multi_setopt(w.multi, CURLMOPT_TIMERFUNCTION, on_timer);
        curl_multi_setopt(w.multi, CURLMOPT_TIMERDATA, &w);
    }
    struct curl_slist* headers =
        curl_slist_append(NULL, "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    struct slot* slots = calloc(count, sizeof *slots);
    size_t active = 0;
    for (size_t i = 0; i < count; ++i) {
        struct slot* s = &slots[i];
        s->cap = 256 * 1024;
        s->body = malloc(s->cap);
        s->easy = curl_easy_init();
        curl_easy_setopt(s->easy, CURLOPT_PRIVATE, s);
        curl_easy_setopt(s->easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(s->easy, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(s->easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(s->easy, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible)");
        curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(s->easy, CURLOPT_BUFFERSIZE, 128L * 1024);
        /* No proxy, and none looked for in the environment, as qvtdl without one. */
        curl_easy_setopt(s->easy, CURLOPT_PROXY, "");
        curl_easy_setopt(s->easy, CURLOPT_NOPROXY, "");
        curl_easy_setopt(s->easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(s->easy, CURLOPT_WRITEDATA, s);
        if (start_next(&w, s))
            ++active;
    }
    int running = 1;
    if (use_epoll)
        curl_multi_socket_action(w.multi, CURL_SOCKET_TIMEOUT, 0, &running);
    while (active > 0) {
        if (use_epoll && w.timeout_ms == 0) {
            /* A transfer just added, or one of curl's own timers, is due now. */
            w.timeout_ms = -1;
            curl_multi_socket_action(w.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        } else if (use_epoll) {
            struct epoll_event events[64];
            const int ready = epoll_wait(w.epoll_fd, events, 64, (int)w.timeout_ms);
            if (ready == 0) {
                w.timeout_ms = -1;
                curl_multi_socket_action(w.multi, CURL_SOCKET_TIMEOUT, 0, &running);
            }
            for (int e = 0; e < ready; ++e) {
                int mask = 0;
                if (events[e].events & EPOLLIN)
                    mask |= CURL_CSELECT_IN;
                if (events[e].events & EPOLLOUT)
                    mask |= CURL_CSELECT_OUT;
                if (events[e].events & (EPOLLERR | EPOLLHUP))
                    mask |= CURL_CSELECT_ERR;
                curl_multi_socket_action(w.multi, events[e].data.fd, mask, &running);
            }
        } else {
            curl_multi_perform(w.multi, &running);
        }
        active -= collect(&w);
        if (!use_epoll && active > 0)
            curl_multi_poll(w.multi, NULL, 0, 1000, NULL);
    }
    for (size_t i = 0; i < count; ++i) {
        curl_easy_cleanup(slots[i].easy);
        free(slots[i].body);
    }
    curl_multi_cleanup(w.multi);
    curl_slist_free_all(headers);
    free(slots);
    if (use_epoll)
        close(w.epoll_fd);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "poll") != 0 && strcmp(argv[1], "epoll") != 0)) {
        fprintf(stderr, "usage: curl_floor_client poll|epoll CONNECTIONS THREADS OUTDIR < urls\n");
        return 2;
    }
    use_epoll = strcmp(argv[1], "epoll") == 0;
    const size_t connections = (size_t)atoi(argv[2]);
    const size_t threads = (size_t)atoi(argv[3]);
    outdir = argv[4];
    if (connections < 1 || threads < 1 || threads > connections)
        fail("need 1 <= THREADS <= CONNECTIONS", NULL);

    urls = read_lines(&url_count);
    /* libcurl takes its 128 KB receive buffer anew for each transfer. Past glibc's sliding
     * threshold the threads' heaps then shrink and grow again between transfers, a page fault
     * or two per page that qvtdl, whose heaps hold its other objects, does not pay. */
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    run_threads(connections, threads, run);
    curl_global_cleanup();
    return 0;
}
