// nettest: console network test tool. Entry point.
int main(int argc, char** argv) { return 0; }
