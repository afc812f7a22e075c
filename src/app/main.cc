// Placeholder until start-up lands.
int main() { return 1; }
