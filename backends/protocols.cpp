// The protocol table and its lookups.
#include <cstring>

#include "backends/backend.h"

// Serial and SSH live in libraries of their own above this one; until the
// front end links them in, their entries have no back end and starting one
// is refused by whoever reads the table.
const ProtocolEntry protocol_table[] = {
    {PROT_SERIAL, "serial", nullptr},
    {PROT_SSH, "ssh", nullptr},
    {PROT_TELNET, "telnet", &telnet_backend},
    {PROT_RLOGIN, "rlogin", &rlogin_backend},
    {PROT_RAW, "raw", &raw_backend},
    {0, nullptr, nullptr},
};

const ProtocolEntry* protocol_by_number(int number) {
  for (const ProtocolEntry* e = protocol_table; e->name; e++)
    if (e->number == number) return e;
  return nullptr;
}

const ProtocolEntry* protocol_by_name(const char* name) {
  if (!name) return nullptr;
  for (const ProtocolEntry* e = protocol_table; e->name; e++)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

