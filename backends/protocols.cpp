// The protocol table and its lookups.
#include <cstring>

#include "backends/backend.h"
#include "backends/serial.h"

// SSH lives in a library of its own above this one; the front end fills
// its entry in through protocol_set_backend. The table is
// exported through a pointer to const, so that only that function writes it.
namespace {
ProtocolEntry g_table[] = {
    {PROT_SERIAL, "serial", &serial_backend},
    {PROT_SSH, "ssh", nullptr},
    {PROT_TELNET, "telnet", &telnet_backend},
    {PROT_RLOGIN, "rlogin", &rlogin_backend},
    {PROT_RAW, "raw", &raw_backend},
    {0, nullptr, nullptr},
};
}  // namespace

const ProtocolEntry* const protocol_table = g_table;

void protocol_set_backend(int number, const BackendKind* backend) {
  for (ProtocolEntry* e = g_table; e->name; e++) {
    if (e->number == number) {
      e->backend = backend;
      return;
    }
  }
}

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

