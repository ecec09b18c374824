import attr

from labgrid.driver.exception import ExecutionError


@attr.s(eq=False)
class OstrumFlashError(ExecutionError):
    """ostrum-flash failed, or did not finish in time.

    Besides labgrid's ``msg`` (one line saying all of it), ``stdout`` and ``stderr`` (the tool's
    output, as lists of lines), it carries what the tool's ``--json`` summary says of the failure:

    Args:
        step (str): the step that failed ("open the port", "program the flash", ...)
        result_code (int): that step's result code
        message (str): the tool's explanation, in plain words
        exit_code (int): the tool's exit status (2 usage or file, 3 port, 4 board or flash, ...);
            None when it was not run or had to be killed
        summary (dict): the whole ``--json`` object, when the tool gave one
    """
    step = attr.ib(default=None)
    result_code = attr.ib(default=None)
    message = attr.ib(default=None)
    exit_code = attr.ib(default=None)
    summary = attr.ib(default=None)
