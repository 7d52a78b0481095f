/* libsndfile's reading of a file, for the differential test: its frames as
   32-bit floats on standard output, or one line on standard error and exit
   status 1 where it refuses the file. */
#include <sndfile.h>
#include <stdio.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: sndfile_read FILE\n");
        return 2;
    }
    SF_INFO info = { 0 };
    SNDFILE* file = sf_open (argv[1], SFM_READ, &info);
    if (file == NULL)
    {
        fprintf (stderr, "%s\n", sf_strerror (NULL));
        return 1;
    }
    float frames[4096 * 2];
    sf_count_t got;
    while ((got = sf_readf_float (file, frames, 4096)) > 0)
        fwrite (frames, sizeof (float) * (size_t) info.channels, (size_t) got, stdout);
    const int failed = sf_error (file) != SF_ERR_NO_ERROR;
    if (failed)
        fprintf (stderr, "%s\n", sf_strerror (file));
    sf_close (file);
    return failed;
}
