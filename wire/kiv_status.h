/* The statuses of the stand-in KivDll and of the simulated router behind it,
 * part of the wire protocol both sides speak. 0 is success; every failure
 * has a number of its own in the 7000s, so an error line names its cause.
 * The first group is decided by the library in the calling process, the
 * second is the router's or the PLC runtime's answer and travels over the
 * wire. */
#ifndef WIRE_KIV_STATUS_H
#define WIRE_KIV_STATUS_H

enum KivStatus {
    KIV_OK = 0,

    /* Decided by the library. */
    KIV_STATUS_NO_PORT = 7001,          /* no port is open: never opened, closed, opened by
                                           the parent of a forked process, or the router
                                           could not be reached or trusted when it was
                                           opened */
    KIV_STATUS_ROUTER_LOST = 7002,      /* the router went away or broke the connection;
                                           the port stays dead until it is closed or
                                           opened again */
    KIV_STATUS_TIMEOUT = 7003,          /* no answer within KIV_TIMEOUT_MS (5000 by default) */
    KIV_STATUS_INVALID_ARGUMENT = 7004, /* a null address, or a null buffer with a nonzero length */
    KIV_STATUS_TOO_LARGE = 7005,        /* a length beyond the 64 KiB a request may carry */
    KIV_STATUS_BAD_ANSWER = 7006,       /* the router's answer did not fit the request */

    /* Answered by the router and the PLC runtime. */
    KIV_STATUS_UNKNOWN_TARGET = 7010,   /* no such node, or no such port on this node */
    KIV_STATUS_UNKNOWN_GROUP = 7011,    /* the target knows no such request group */
    KIV_STATUS_UNKNOWN_SYMBOL = 7012,   /* no symbol of that name */
    KIV_STATUS_UNKNOWN_HANDLE = 7013,   /* no such handle held by this port */
    KIV_STATUS_WRONG_SIZE = 7014,       /* the lengths do not match what the request moves */
    KIV_STATUS_NO_FREE_PORT = 7015,     /* every port number the router hands out is taken */
    KIV_STATUS_TOO_MANY_HANDLES = 7016, /* the port holds as many handles as one port may */
    KIV_STATUS_TOO_MANY_FAULTS = 7017,  /* as many groups have a failure, or a delay, pending
                                           as the router keeps */
    KIV_STATUS_READ_ONLY = 7018,        /* the symbol is read-only: a constant, which no
                                           client may write */
    KIV_STATUS_OUT_OF_RANGE = 7019      /* the value lies outside the subrange its type
                                           declares (INT (0..100)); the symbol keeps its own */
};

#endif
