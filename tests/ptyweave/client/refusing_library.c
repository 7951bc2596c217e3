/* Refuses the first host link and accepts later ones; has no session functions. */
static int calls;

int ptyweave_init_host(const void* api) {
  (void)api;
  return calls++ == 0 ? -1 : 0;
}
