/* Stands in for the recorder's core library beside the Windows host: the
   driver reads nothing from it but its file version resource. */
int fennocap_core_library_stub = 1;
