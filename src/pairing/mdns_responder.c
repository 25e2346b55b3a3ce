/* The only file that includes libmdnsd: its headers are not valid C++. */
#include "pairing/mdns_responder.h"

#include <stdlib.h>
#include <string.h>

#include <libmdnsd/mdnsd.h>

/* Any size that holds one answer with our names; the library splits longer replies. */
#define QV_MDNS_FRAME 1000

struct qv_mdns_responder {
    mdns_daemon_t* daemon;
};

qv_mdns_responder* qv_mdns_responder_new(uint32_t address) {
    qv_mdns_responder* responder = calloc(1, sizeof *responder);
    if (responder == NULL) return NULL;
    /* The library writes its notices and packet dumps to standard output and error; the hub advertises
       silently. Its level "none" lets everything through, and it never writes at the emergency level. */
    char quiet[] = "emerg";
    mdnsd_log_level(quiet);
    responder->daemon = mdnsd_new(QCLASS_IN, QV_MDNS_FRAME);
    if (responder->daemon == NULL) {
        free(responder);
        return NULL;
    }
    struct in_addr in;
    in.s_addr = address;
    mdnsd_set_address(responder->daemon, in);
    return responder;
}

int qv_mdns_responder_publish(qv_mdns_responder* responder, const struct qv_mdns_service* service) {
    mdns_daemon_t* d = responder->daemon;
    size_t txt_length = strlen(service->txt);
    if (txt_length == 0 || txt_length > 255) return -1;
    unsigned char txt[256];
    txt[0] = (unsigned char)txt_length;
    memcpy(txt + 1, service->txt, txt_length);

    /* Every record is shared, none unique: the library gives a unique record up for good once it
       detects a conflict, and a second hub on the network has the same instance name (and the same host
       name when the addresses end alike). Shared, each hub keeps answering with its own address. */
    mdns_record_t* types = mdnsd_shared(d, DISCO_NAME, QTYPE_PTR, service->other_ttl);
    mdns_record_t* instance = mdnsd_shared(d, service->service_type, QTYPE_PTR, service->other_ttl);
    mdns_record_t* location = mdnsd_shared(d, service->instance_name, QTYPE_SRV, service->host_ttl);
    mdns_record_t* text = mdnsd_shared(d, service->instance_name, QTYPE_TXT, service->other_ttl);
    mdns_record_t* host = mdnsd_shared(d, service->host_name, QTYPE_A, service->host_ttl);
    if (types == NULL || instance == NULL || location == NULL || text == NULL || host == NULL) return -1;

    mdnsd_set_host(d, types, service->service_type);
    mdnsd_set_host(d, instance, service->instance_name);
    mdnsd_set_srv(d, location, 0, 0, service->port, (char*)service->host_name);
    mdnsd_set_raw(d, text, (const char*)txt, (unsigned short)(txt_length + 1));
    struct in_addr ip;
    ip.s_addr = service->address;
    mdnsd_set_ip(d, host, ip);
    return 0;
}

int qv_mdns_responder_step(qv_mdns_responder* responder, int fd, int readable, long* wait_us) {
    struct timeval next = {0, 0};
    int failed = mdnsd_step(responder->daemon, fd, readable != 0, true, &next);
    *wait_us = (long)next.tv_sec * 1000000L + (long)next.tv_usec;
    return failed;
}

void qv_mdns_responder_close(qv_mdns_responder* responder, int fd) {
    struct timeval ignored;
    mdnsd_shutdown(responder->daemon);
    (void)mdnsd_step(responder->daemon, fd, false, true, &ignored);
    qv_mdns_responder_free(responder);
}

void qv_mdns_responder_free(qv_mdns_responder* responder) {
    mdnsd_free(responder->daemon);
    free(responder);
}
