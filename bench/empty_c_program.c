/* The floor of a C program's start-up: it loads the C library and ends. */
int main(void) { return 0; }
