function toggleNav() {}
