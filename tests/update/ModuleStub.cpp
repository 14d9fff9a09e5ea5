// A program with a version resource, standing in for a game module or a launcher in archives.
int main() {
  return 0;
}
