/* The do-nothing program the hook's common path is measured against. */
int main(void) {
    return 0;
}
