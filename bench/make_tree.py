"""Creates the benchmark tree: FILES empty files in nested folders, every
STEP-th one named with the search word. Prints the number of word files."""

import os
import sys

root, word = sys.argv[1], sys.argv[2]
FILES = int(sys.argv[3]) if len(sys.argv) > 3 else 200_000
STEP = 5_000
PER_FOLDER = 20
# Three levels of 25, 20 and 20 folders: 10,000 leaf folders of 20 files
# each for 200,000 files. Half of the word files spell it in upper case.
matches = 0
n = 0
top = 0
while n < FILES:
    for mid in range(20):
        for leaf in range(20):
            folder = os.path.join(root, f"t{top:02d}", f"m{mid:02d}", f"leaf-{leaf:02d}")
            os.makedirs(folder, exist_ok=True)
            for _ in range(PER_FOLDER):
                if n >= FILES:
                    break
                if n % STEP == 0:
                    name = f"Report-{word.upper() if n % 2 else word}-{n}.txt"
                    matches += 1
                else:
                    name = f"file-{n:06d}.dat"
                open(os.path.join(folder, name), "wb").close()
                n += 1
        if n >= FILES:
            break
    top += 1
print(matches)
