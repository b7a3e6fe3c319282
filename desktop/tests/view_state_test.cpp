int runViewStateTests(int, char**) { return 0; }
