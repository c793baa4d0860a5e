/* The PLC runtime's port on the local node and the request groups it
 * answers, in one place for all who name them: the program asks for them
 * through KivDll, the scripted double and plcsim's router answer them, and
 * plcsim's trace and its page name them. Written in C, as kiv_status.h is,
 * so that a C client takes it too. */
#ifndef WIRE_GROUPS_H
#define WIRE_GROUPS_H

enum { KIV_PLC_RUNTIME_PORT = 801 };

enum KivRequestGroup {
    KIV_GROUP_HANDLE_BY_NAME = 0xF003,  /* write a name, read its handle */
    KIV_GROUP_VALUE_BY_HANDLE = 0xF005, /* offset is the handle: read or write its value */
    KIV_GROUP_RELEASE_HANDLE = 0xF006   /* write the handle to give up */
};

/* The name a group goes by in the trace and on the page (whose build reads
 * the names from here), empty for a group the PLC runtime does not know. */
static inline const char *kiv_group_name(unsigned long group) {
    switch (group) {
    case KIV_GROUP_HANDLE_BY_NAME:
        return "handle by name";
    case KIV_GROUP_VALUE_BY_HANDLE:
        return "value by handle";
    case KIV_GROUP_RELEASE_HANDLE:
        return "release handle";
    default:
        return "";
    }
}

#endif
