int runAppearanceTests(int, char**) { return 0; }
