"""The chunks of a FASTA file as temo names them, for the checks that read
temo's results against the sequences."""
import os


def read_fasta(data, path):
    """Chunks by name, in file order: the header line with blanks as '_';
    letters before any header form a chunk named after the file (empty
    when there are none)."""
    names, seqs = [path], [[]]
    with open(os.path.join(data, path)) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line[:1] in (">", "#", ":"):
                names.append(line[1:].replace(" ", "_").replace("\t", "_")[:1024])
                seqs.append([])
            else:
                seqs[-1].append(line.replace(" ", "").replace("\t", ""))
    return dict(zip(names, ("".join(s) for s in seqs)))
