int runControllerTests(int, char**) { return 0; }
