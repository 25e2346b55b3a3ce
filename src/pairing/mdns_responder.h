/* A small C face for libmdnsd, whose headers are C only: one responder publishing one DNS-SD service.
   Not thread-safe: after publishing, only the responder's own thread calls it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct qv_mdns_service {
    const char* service_type;  /* "_velmoran._tcp.local." */
    const char* instance_name; /* full name: the instance label, ".", the service type */
    const char* host_name;     /* "velmoran-20.local." */
    uint32_t address;          /* IPv4, network byte order */
    uint16_t port;
    const char* txt;         /* one "key=value" entry, at most 255 bytes */
    unsigned long host_ttl;  /* seconds, for the address and the service location */
    unsigned long other_ttl; /* seconds, for the pointers and the TXT record */
};

typedef struct qv_mdns_responder qv_mdns_responder;

/* NULL when the library cannot make one. */
qv_mdns_responder* qv_mdns_responder_new(uint32_t address);
/* 0 on success. */
int qv_mdns_responder_publish(qv_mdns_responder* responder, const struct qv_mdns_service* service);
/* Reads every datagram waiting on `fd` when `readable`, then sends what is due. Sets `*wait_us` to the
   time until the next call is due. 0 on success, non-zero when the socket failed. */
int qv_mdns_responder_step(qv_mdns_responder* responder, int fd, int readable, long* wait_us);
/* Withdraws every record (lifetime 0 on the wire), then releases the responder. */
void qv_mdns_responder_close(qv_mdns_responder* responder, int fd);
/* Releases without a word on the wire (nothing was published, or the socket is gone). */
void qv_mdns_responder_free(qv_mdns_responder* responder);

#ifdef __cplusplus
}
#endif
