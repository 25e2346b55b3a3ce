/* libmdnsd's headers include a build configuration its package does not ship; this is all they read. */
#pragma once
#define HAVE_NETINET_IN_H 1
#define HAVE_SYS_SOCKET_H 1
