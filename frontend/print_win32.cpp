// Remote-controlled printing: the bytes the remote side sends between the
// start and end sequences go unchanged to a Windows printer through the
// spooler. A printer that cannot be opened gives no job, and the terminal
// discards the data.
#include <windows.h>
#include <winspool.h>

#include "frontend/window_win32.h"

bool MainWindow::printer_start(const char* printer) {
  printer_finish();  // one job at a time
  if (!printer || !printer[0]) return false;
  HANDLE h = nullptr;
  if (!OpenPrinterA(const_cast<char*>(printer), &h, nullptr) || !h) return false;
  DOC_INFO_1A doc = {};
  doc.pDocName = const_cast<char*>("Halde remote printer output");
  doc.pOutputFile = nullptr;
  doc.pDatatype = const_cast<char*>("RAW");
  if (!StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&doc))) {
    ClosePrinter(h);
    return false;
  }
  if (!StartPagePrinter(h)) {
    EndDocPrinter(h);
    ClosePrinter(h);
    return false;
  }
  print_job_ = h;
  return true;
}

void MainWindow::printer_write(const char* data, size_t len) {
  if (!print_job_ || !data) return;
  while (len > 0) {
    DWORD chunk = len > 0x10000 ? 0x10000 : DWORD(len);
    DWORD written = 0;
    if (!WritePrinter(print_job_, const_cast<char*>(data), chunk, &written))
      return;  // the spooler refused: the rest is lost, as with no printer
    // Some spoolers take the whole buffer and report nothing written.
    if (written == 0 || written > chunk) written = chunk;
    data += written;
    len -= written;
  }
}

void MainWindow::printer_finish() {
  if (!print_job_) return;
  EndPagePrinter(print_job_);
  EndDocPrinter(print_job_);
  ClosePrinter(print_job_);
  print_job_ = nullptr;
}
