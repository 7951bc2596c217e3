/* Refuses the first host link after a reset and accepts later ones; has no session functions. */
static int calls;

void refusing_reset(void) { calls = 0; }

int ptyweave_init_host(const void* api) {
  (void)api;
  return calls++ == 0 ? -1 : 0;
}
